#include "service/requestlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tarvello::RequestLog;

const RequestLog::Kind CANCELS{qel::LOG_LEVEL_WARNING, "TavService: <delDeviceShutdown> ", "warnings about", "others"};
const RequestLog::Kind FAILURES{qel::LOG_LEVEL_FATAL, "TavService: <putDeviceSetLineSense> ", "failures about",
                                "others"};
const RequestLog::Kind SETTINGS{qel::LOG_LEVEL_FATAL, "TavService: <postTavCfg> ", "failures about", "others"};

// One line as the writer got it.
struct Written {
    qel::LogLevel level;
    std::string line;
    bool operator==(const Written& other) const { return level == other.level && line == other.line; }
};

void PrintTo(const Written& written, std::ostream* out)
{
    *out << "[" << written.level << "] " << written.line;
}

// A line of a kind about a subject, at so many seconds after the start.
struct Step {
    const RequestLog::Kind* kind;
    const char* subject;
    const char* line;
    int second;
};

std::string countLine(const RequestLog::Kind& kind, int count, const std::string& subject)
{
    return kind.prefix + std::to_string(count) + " more " + kind.counted + " <" + subject + "> were not logged.";
}

class RequestLogTest : public testing::Test {
protected:
    RequestLog::Writer writer()
    {
        return [this](qel::LogLevel level, const std::string& line) { written.push_back({level, line}); };
    }

    void run(RequestLog& into, const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
            into.write(*step.kind, step.subject, step.line, start + std::chrono::seconds(step.second));
    }

    std::vector<Written> written;
    RequestLog log{writer()};
    const RequestLog::Clock::time_point start = RequestLog::Clock::now();
};

std::vector<Step> repeated(const RequestLog::Kind& kind, const char* subject, const char* line, int times, int second)
{
    return std::vector<Step>(times, Step{&kind, subject, line, second});
}

template <class T>
std::vector<T> operator+(std::vector<T> first, const std::vector<T>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(RequestLogTest, AFewLinesPerKindAndSubjectAndMinuteThenOneCount)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        // Seconds after the start of the flush that follows the steps.
        int flushAt;
        std::vector<Written> expected;
    } cases[] = {
        {"a key's lines beyond the cap wait for the end of its minute",
         repeated(CANCELS, "UPS1", "too late", 10, 0), 59,
         std::vector<Written>(3, {qel::LOG_LEVEL_WARNING, "too late"})},
        {"then one count, at the kind's level",
         repeated(FAILURES, "UPS1", "failed", 10, 0), 60,
         std::vector<Written>(3, {qel::LOG_LEVEL_FATAL, "failed"}) +
             std::vector<Written>{{qel::LOG_LEVEL_FATAL, countLine(FAILURES, 7, "UPS1")}}},
        {"a key within the cap counts nothing", repeated(CANCELS, "UPS1", "too late", 3, 0), 600,
         std::vector<Written>(3, {qel::LOG_LEVEL_WARNING, "too late"})},
        {"devices are apart, and so are the kinds of one device",
         repeated(CANCELS, "UPS1", "c1", 4, 0) + repeated(CANCELS, "UPS2", "c2", 4, 1) +
             repeated(FAILURES, "UPS1", "f1", 4, 2) + repeated(SETTINGS, "127.0.0.1", "s", 4, 3),
         60,
         std::vector<Written>(3, {qel::LOG_LEVEL_WARNING, "c1"}) +
             std::vector<Written>(3, {qel::LOG_LEVEL_WARNING, "c2"}) +
             std::vector<Written>(3, {qel::LOG_LEVEL_FATAL, "f1"}) +
             std::vector<Written>(3, {qel::LOG_LEVEL_FATAL, "s"}) +
             std::vector<Written>{{qel::LOG_LEVEL_WARNING, countLine(CANCELS, 1, "UPS1")}}},
        {"a count that is due goes first at the next line, without a flush",
         repeated(CANCELS, "UPS1", "first", 5, 0) + repeated(CANCELS, "UPS1", "next minute", 1, 60), 60,
         std::vector<Written>(3, {qel::LOG_LEVEL_WARNING, "first"}) +
             std::vector<Written>{{qel::LOG_LEVEL_WARNING, countLine(CANCELS, 2, "UPS1")},
                                  {qel::LOG_LEVEL_WARNING, "next minute"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        written.clear();
        RequestLog fresh(writer());
        run(fresh, test.steps);
        fresh.flush(start + std::chrono::seconds(test.flushAt));
        EXPECT_EQ(written, test.expected);
    }
}

TEST_F(RequestLogTest, AtTheEndEveryCountIsWrittenMidMinuteToo)
{
    run(log, repeated(CANCELS, "UPS1", "too late", 5, 0) + repeated(FAILURES, "UPS2", "failed", 4, 10) +
        repeated(SETTINGS, "127.0.0.1", "refused", 3, 20));
    written.clear();
    log.flushAll();
    EXPECT_EQ(written, (std::vector<Written>{{qel::LOG_LEVEL_WARNING, countLine(CANCELS, 2, "UPS1")},
                                             {qel::LOG_LEVEL_FATAL, countLine(FAILURES, 1, "UPS2")}}));
    log.flush(start + RequestLog::WINDOW);
    log.flushAll();
    EXPECT_EQ(written.size(), 2u) << "counted once only";
}

// Subjects by the thousand (ids a client makes up, addresses of a flood):
// the table stays bounded, and the subjects beyond it share one count per
// kind.
TEST_F(RequestLogTest, ManySubjectsShareOneCountPerKindBeyondTheTable)
{
    constexpr std::size_t SUBJECTS = RequestLog::MAX_KEYS + 500;
    for (const RequestLog::Kind* kind : {&CANCELS, &FAILURES}) {
        for (std::size_t subject = 0; subject < SUBJECTS; ++subject) {
            for (int i = 0; i < 5; ++i)
                log.write(*kind, "UPS" + std::to_string(subject), "line", start);
        }
    }
    // The first kind fills the table; the second one's subjects all go under
    // its own shared count.
    EXPECT_EQ(written.size(), (RequestLog::MAX_KEYS + 2) * RequestLog::LINES_PER_KEY);
    written.clear();
    log.flush(start + RequestLog::WINDOW);
    EXPECT_EQ(written.size(), RequestLog::MAX_KEYS + 2);
    const auto has = [&](const Written& line) {
        return std::find(written.begin(), written.end(), line) != written.end();
    };
    EXPECT_TRUE(has({qel::LOG_LEVEL_WARNING, countLine(CANCELS, 500 * 5 - RequestLog::LINES_PER_KEY, "others")}));
    EXPECT_TRUE(has({qel::LOG_LEVEL_FATAL, countLine(FAILURES, SUBJECTS * 5 - RequestLog::LINES_PER_KEY, "others")}));
}

// Requests come on the server's thread, flushes on the refresh timer's.
TEST_F(RequestLogTest, LinesFromSeveralThreadsAreCountedWhole)
{
    constexpr int PER_THREAD = 2000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            for (int i = 0; i < PER_THREAD; ++i) {
                log.write(thread % 2 ? CANCELS : FAILURES, "UPS1", "line");
                log.flush();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The threads' lines come in any order; the counts after them.
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(std::count(written.begin(), written.end(), Written{qel::LOG_LEVEL_FATAL, "line"}), 3);
    EXPECT_EQ(std::count(written.begin(), written.end(), Written{qel::LOG_LEVEL_WARNING, "line"}), 3);
    written.clear();
    log.flushAll();
    EXPECT_EQ(written, (std::vector<Written>{{qel::LOG_LEVEL_WARNING, countLine(CANCELS, 2 * PER_THREAD - 3, "UPS1")},
                                             {qel::LOG_LEVEL_FATAL, countLine(FAILURES, 2 * PER_THREAD - 3, "UPS1")}}));
}

}  // namespace
