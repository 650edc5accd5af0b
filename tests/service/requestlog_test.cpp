/*
 * Checks how RequestLog limits lines. Each subject of a kind gets a few lines, and each kind gets
 * a budget of lines per window; the rest are counted, and one count line per kind is written later
 * at the kind's level. The fixture's writer stores every line it is handed in `written`, under a
 * mutex. `run` feeds steps stamped with explicit time points after `start`, so windows follow each
 * step's second rather than the wall clock. The table test flushes at a chosen second and compares
 * the whole output; the other tests cover flushAll, several writing threads, and a writer that
 * blocks while other threads go on logging.
 */
#include "service/requestlog.h"
#include "service/webserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tarvello::RequestLog;
using tarvello::WebServer;

// A kind gives the level, the prefix of its lines, the words naming what was counted, and the noun
// for several subjects, as countLine and the "2 devices" case show.
const RequestLog::Kind CANCELS{qel::LOG_LEVEL_WARNING, "TavService: <delDeviceShutdown> ", "warnings about",
                               "devices"};
const RequestLog::Kind FAILURES{qel::LOG_LEVEL_FATAL, "TavService: <putDeviceSetLineSense> ", "failures about",
                                "devices"};
const RequestLog::Kind SETTINGS{qel::LOG_LEVEL_FATAL, "TavService: <postTavCfg> ", "failures about", "computers"};
// The server's own kinds, taken by reference, so that the cases check the wording the service
// itself writes.
const RequestLog::Kind& REFUSED_HERE = WebServer::REFUSALS_HERE;
const RequestLog::Kind& REFUSED_FROM_AFAR = WebServer::REFUSALS_FROM_AFAR;
const RequestLog::Kind& CONNECTION_REFUSED_HERE = WebServer::CONNECTIONS_REFUSED_HERE;
const RequestLog::Kind& CONNECTION_REFUSED_FROM_AFAR = WebServer::CONNECTIONS_REFUSED_FROM_AFAR;
const RequestLog::Kind& PLACE_TAKEN_HERE = WebServer::PLACES_TAKEN_HERE;
const RequestLog::Kind& PLACE_TAKEN_FROM_AFAR = WebServer::PLACES_TAKEN_FROM_AFAR;

// One line as the writer got it.
struct Written {
    qel::LogLevel level;
    std::string line;
    // Equality lets EXPECT_EQ compare whole vectors and lets std::count find a given line.
    bool operator==(const Written& other) const { return level == other.level && line == other.line; }
};

// Google Test finds PrintTo by argument lookup, so a failing vector prints as "[level] line"
// instead of raw bytes.
void PrintTo(const Written& written, std::ostream* out)
{
    *out << "[" << written.level << "] " << written.line;
}

// A line of a kind about a subject, at so many seconds after the start.
struct Step {
    // A pointer, so steps copy freely and can be repeated by count; the kinds are namespace
    // constants that outlive every step.
    const RequestLog::Kind* kind;
    std::string subject;
    std::string line;
    // Offset from the fixture's `start`, in seconds, that the line is stamped with.
    int second;
};

// For FAILURES, 7 and "<UPS1>" this gives the prefix followed by "7 more failures about devices
// <UPS1> were not logged."
std::string countLine(const RequestLog::Kind& kind, unsigned long long count, const std::string& about)
{
    return kind.prefix + std::to_string(count) + " more " + kind.counted + " " + about + " were not logged.";
}

class RequestLogTest : public testing::Test {
protected:
    RequestLog::Writer writer()
    {
        // The lambda keeps `this`, so the fixture must outlive every RequestLog built with it,
        // including the table's local `fresh` logs.
        return [this](qel::LogLevel level, const std::string& line) {
            // Lines of several threads are written at once.
            const std::lock_guard<std::mutex> guard(writing);
            written.push_back({level, line});
        };
    }

    void run(RequestLog& into, const std::vector<Step>& steps)
    {
        // Each write carries its own time point, so a test covers several minutes without waiting.
        for (const Step& step : steps)
            into.write(*step.kind, step.subject, step.line, start + std::chrono::seconds(step.second));
    }

    std::mutex writing;
    std::vector<Written> written;
    // Members start in declaration order, so `writing` and `written` exist before this log can
    // call its writer.
    RequestLog log{writer()};
    // Taken once; every step and flush time in the tests is relative to it.
    const RequestLog::Clock::time_point start = RequestLog::Clock::now();
};

std::vector<Step> repeated(const RequestLog::Kind& kind, const std::string& subject, const std::string& line,
                           int times, int second)
{
    // `times` equal steps, all stamped at the same second.
    return std::vector<Step>(times, Step{&kind, subject, line, second});
}

// `times` lines from each of `count` addresses, at the start.
std::vector<Step> fromAddresses(const RequestLog::Kind& kind, int count, int times)
{
    std::vector<Step> steps;
    // Subjects run from 2001:db8::1 to 2001:db8::count, with each address's lines back to back,
    // all at second 0.
    for (int address = 1; address <= count; ++address) {
        for (int i = 0; i < times; ++i)
            steps.push_back({&kind, "2001:db8::" + std::to_string(address), "refused", 0});
    }
    return steps;
}

template <class T>
std::vector<T> operator+(std::vector<T> first, const std::vector<T>& second)
{
    // Joins by value, so step lists and expected output read as sums in the table.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<Written> lines(int count, qel::LogLevel level, const std::string& line)
{
    return std::vector<Written>(static_cast<std::size_t>(count), Written{level, line});
}

// Ordinary lines of one kind in a minute: its budget less its count line.
constexpr int KIND_LINES = RequestLog::LINES_PER_KIND - 1;

// A window belongs to a kind and begins at its first line. In "devices are apart" the flush at 60
// ends only the cancels' window, begun at 0. The failures (second 2) and settings (second 3) have
// not ended, so one count appears: UPS1 and UPS2 each have one cancel past their three, summed as
// "2 devices".
TEST_F(RequestLogTest, AFewLinesPerSubjectAndAFewDozenPerKindAndMinuteThenOneCount)
{
    constexpr auto WARNING = qel::LOG_LEVEL_WARNING;
    const struct {
        const char* name;
        // For 300 addresses times 5, the count exceeds the subjects the log tells apart, so it
        // reads "more than MAX_COUNTED_SUBJECTS addresses" and counts 1500 less the lines written.
        std::vector<Step> steps;
        // Seconds after the start of the flush that follows the steps.
        int flushAt;
        std::vector<Written> expected;
    } cases[] = {
        {"a subject's lines beyond its few wait for the end of the kind's minute",
         repeated(CANCELS, "UPS1", "too late", 10, 0), 59, lines(3, WARNING, "too late")},
        {"then one count, at the kind's level",
         repeated(FAILURES, "UPS1", "failed", 10, 0), 60,
         lines(3, qel::LOG_LEVEL_FATAL, "failed") +
             std::vector<Written>{{qel::LOG_LEVEL_FATAL, countLine(FAILURES, 7, "<UPS1>")}}},
        {"a refusal's count, word for word",
         repeated(REFUSED_FROM_AFAR, "192.0.2.1", "refused", 10, 0), 60,
         lines(3, WARNING, "refused") +
             std::vector<Written>{
                 {WARNING, "WebServer: <handler> 7 more refused requests from <192.0.2.1> were not logged."}}},
        {"a subject within its few counts nothing", repeated(CANCELS, "UPS1", "too late", 3, 0), 600,
         lines(3, WARNING, "too late")},
        {"devices are apart, and so are the kinds of one device",
         repeated(CANCELS, "UPS1", "c1", 4, 0) + repeated(CANCELS, "UPS2", "c2", 4, 1) +
             repeated(FAILURES, "UPS1", "f1", 4, 2) + repeated(SETTINGS, "127.0.0.1", "s", 4, 3),
         60,
         lines(3, WARNING, "c1") + lines(3, WARNING, "c2") + lines(3, qel::LOG_LEVEL_FATAL, "f1") +
             lines(3, qel::LOG_LEVEL_FATAL, "s") +
             std::vector<Written>{{WARNING, countLine(CANCELS, 2, "2 devices")}}},
        {"a count that is due goes first at the next line, without a flush",
         repeated(CANCELS, "UPS1", "first", 5, 0) + repeated(CANCELS, "UPS1", "next minute", 1, 60), 60,
         lines(3, WARNING, "first") +
             std::vector<Written>{{WARNING, countLine(CANCELS, 2, "<UPS1>")}, {WARNING, "next minute"}}},
        {"many addresses share the kind's few dozen lines, and the count says from how many",
         fromAddresses(REFUSED_FROM_AFAR, 40, 1), 60,
         lines(KIND_LINES, WARNING, "refused") +
             std::vector<Written>{{WARNING, countLine(REFUSED_FROM_AFAR, 40 - KIND_LINES,
                                                      std::to_string(40 - KIND_LINES) + " addresses")}}},
        {"beyond the addresses it tells apart, the count says more than that",
         fromAddresses(REFUSED_FROM_AFAR, 300, 5), 60,
         lines(KIND_LINES, WARNING, "refused") +
             std::vector<Written>{{WARNING, countLine(REFUSED_FROM_AFAR, 300 * 5 - KIND_LINES,
                                                      "more than " +
                                                          std::to_string(RequestLog::MAX_COUNTED_SUBJECTS) +
                                                          " addresses")}}},
        {"a flood from other computers leaves this computer's refusals their own lines",
         fromAddresses(REFUSED_FROM_AFAR, 300, 1) + repeated(REFUSED_HERE, "user 1000", "cross-origin", 1, 1), 0,
         lines(KIND_LINES, WARNING, "refused") + lines(1, WARNING, "cross-origin")},
        {"refused connections and places taken are kinds of their own, beside one user's refused requests",
         repeated(REFUSED_HERE, "user 65534", "request", 30, 0) +
             repeated(CONNECTION_REFUSED_HERE, "user 65534", "connection", 5, 0) +
             repeated(PLACE_TAKEN_HERE, "user 65534", "taken", 5, 1),
         62,
         lines(3, WARNING, "request") + lines(3, WARNING, "connection") + lines(3, WARNING, "taken") +
             std::vector<Written>{
                 {WARNING, "WebServer: <handler> 2 more connections closed for newcomers from <user 65534> were not "
                           "logged."},
                 {WARNING, "WebServer: <handler> 2 more refused connections from <user 65534> were not logged."},
                 {WARNING, countLine(REFUSED_HERE, 27, "<user 65534>")}}},
        {"places taken from hundreds of addresses share a few dozen lines, and leave the shutdown agent's group "
         "its own",
         fromAddresses(PLACE_TAKEN_FROM_AFAR, 300, 1) +
             repeated(PLACE_TAKEN_HERE, "privileged port", "agent's", 4, 1),
         62,
         lines(KIND_LINES, WARNING, "refused") + lines(3, WARNING, "agent's") +
             std::vector<Written>{
                 {WARNING, countLine(PLACE_TAKEN_FROM_AFAR, 300 - KIND_LINES,
                                     "more than " + std::to_string(RequestLog::MAX_COUNTED_SUBJECTS) + " addresses")},
                 {WARNING, countLine(PLACE_TAKEN_HERE, 1, "<privileged port>")}}},
        {"refused connections from many addresses are counted by address, this computer's by group",
         fromAddresses(CONNECTION_REFUSED_FROM_AFAR, 40, 2) +
             repeated(CONNECTION_REFUSED_HERE, "user not shown", "unseen", 4, 1) +
             repeated(CONNECTION_REFUSED_HERE, "user 0", "root", 4, 2),
         62,
         lines(KIND_LINES, WARNING, "refused") + lines(3, WARNING, "unseen") + lines(3, WARNING, "root") +
             std::vector<Written>{
                 // The 12th address's second line on.
                 {WARNING, countLine(CONNECTION_REFUSED_FROM_AFAR, 80 - KIND_LINES, "29 addresses")},
                 {WARNING, countLine(CONNECTION_REFUSED_HERE, 2, "2 users")}}},
        {"one user of this computer gets a few lines, whatever addresses it uses",
         repeated(REFUSED_HERE, "user 65534", "refused", 300, 0), 60,
         lines(3, WARNING, "refused") +
             std::vector<Written>{
                 {WARNING, "WebServer: <handler> 297 more refused requests from <user 65534> were not logged."}}},
    };
    // Each case gets a fresh log, so no counts or windows carry over from the case before;
    // `written` is cleared to match.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        written.clear();
        RequestLog fresh(writer());
        run(fresh, test.steps);
        // Writes the counts whose windows have ended by this time: ten failures for UPS1 at second
        // 0 give three lines and, at 60, a count of 10 − 3 = 7.
        fresh.flush(start + std::chrono::seconds(test.flushAt));
        EXPECT_EQ(written, test.expected);
    }
}

TEST_F(RequestLogTest, AtTheEndEveryCountIsWrittenMidMinuteToo)
{
    // UPS1's cancels exceed three by 2 and UPS2's failures by 1, while the three settings lines
    // fit, so flushAll writes two counts even though no window has ended.
    run(log, repeated(CANCELS, "UPS1", "too late", 5, 0) + repeated(FAILURES, "UPS2", "failed", 4, 10) +
        repeated(SETTINGS, "127.0.0.1", "refused", 3, 20));
    written.clear();
    log.flushAll();
    EXPECT_EQ(written, (std::vector<Written>{{qel::LOG_LEVEL_WARNING, countLine(CANCELS, 2, "<UPS1>")},
                                             {qel::LOG_LEVEL_FATAL, countLine(FAILURES, 1, "<UPS2>")}}));
    // flushAll clears what it wrote: neither the window's end nor a second flushAll writes those
    // counts again.
    log.flush(start + RequestLog::WINDOW);
    log.flushAll();
    EXPECT_EQ(written.size(), 2u) << "counted once only";
}

// Requests come on the server's thread, flushes on the refresh timer's.
TEST_F(RequestLogTest, LinesFromSeveralThreadsAreCountedWhole)
{
    // Four threads, two per kind, each write 2000 lines for UPS1 and flush after each line.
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
    // Three lines per kind; the run has to end within one window, or a flush would have put a
    // count among them.
    EXPECT_EQ(std::count(written.begin(), written.end(), Written{qel::LOG_LEVEL_FATAL, "line"}), 3);
    EXPECT_EQ(std::count(written.begin(), written.end(), Written{qel::LOG_LEVEL_WARNING, "line"}), 3);
    written.clear();
    log.flushAll();
    // Each kind's count is both its threads' lines less its three: 2 × 2000 − 3 = 3997, so no line
    // is lost or counted twice by the racing writes and flushes.
    EXPECT_EQ(written, (std::vector<Written>{{qel::LOG_LEVEL_WARNING, countLine(CANCELS, 2 * PER_THREAD - 3, "<UPS1>")},
                                             {qel::LOG_LEVEL_FATAL, countLine(FAILURES, 2 * PER_THREAD - 3, "<UPS1>")}}));
}

// The log's writer may wait for the log file's lock: meanwhile other threads'
// lines and the refresh's flush are counted, never held behind it.
TEST(RequestLogWriting, LinesAreWrittenWithTheCountsFree)
{
    // When handed "first", the writer starts a thread that writes and flushes on the same log, and
    // waits up to five seconds for it; that thread's own line, "second", returns at once. If the
    // log held its lock while calling the writer, that thread would block and the wait would time
    // out.
    std::promise<void> otherLine;
    std::future<void> otherLineCounted = otherLine.get_future();
    bool otherLineInTime = false;
    std::thread other;
    // Set after construction, because the writer lambda is built before the log it belongs to.
    RequestLog* shared = nullptr;
    RequestLog log([&](qel::LogLevel, const std::string& line) {
        if (line != "first")
            return;
        other = std::thread([&] {
            shared->write(FAILURES, "UPS2", "second");
            shared->flush();
            otherLine.set_value();
        });
        otherLineInTime = otherLineCounted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    shared = &log;
    log.write(FAILURES, "UPS1", "first");
    // The thread is started inside the writer, so it exists once write returns and can be joined
    // here.
    other.join();
    EXPECT_TRUE(otherLineInTime) << "another thread's line waited for this one's writing";
}

}  // namespace
