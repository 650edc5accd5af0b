// tavsvc end to end: a local program that repeats, as fast as it can, a
// request the service logs (a cancel that comes too late, a command whose
// driver call fails) leaves a few lines in log/, whatever its speed, and the
// lines it leaves account for every request.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tavsvc_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;

// Lines a request may leave per kind of line and device and minute, and the
// one line that counts the rest.
constexpr size_t LINES_PER_MINUTE = 3;
constexpr size_t COUNT_LINES_PER_MINUTE = 1;

struct FloodCase {
    const char* name;
    const char* method;
    std::string path;
    const char* body;
    long status;
    // What each logged line of the request holds.
    const char* lineText;
    // The count line up to its number.
    const char* countPrefix;
};

struct Flood {
    long answered = 0;
    long other = 0;
    std::chrono::steady_clock::duration took{};
};

class TavsvcFloodsTest : public TavsvcTest {
protected:
    // Every line of every file in log/, moved-aside files included.
    std::vector<std::string> allLogLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(install.file("log"))) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        return lines;
    }

    static std::vector<std::string> holding(const std::vector<std::string>& lines, const std::string& text)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    // Two clients repeat the request for `length`, each as fast as the
    // service answers it.
    Flood flood(const FloodCase& request, std::chrono::seconds length)
    {
        std::atomic<long> answered{0};
        std::atomic<long> other{0};
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + length;
        std::vector<std::thread> clients;
        for (int client = 0; client < 2; ++client) {
            clients.emplace_back([&] {
                while (std::chrono::steady_clock::now() < end) {
                    const long status = http(request.method, request.path, request.body).status;
                    (status == request.status ? answered : other)++;
                }
            });
        }
        for (std::thread& client : clients)
            client.join();
        return {answered.load(), other.load(), std::chrono::steady_clock::now() - start};
    }
};

TEST_F(TavsvcFloodsTest, ARequestRepeatedByTheThousandLeavesAFewLinesThatAccountForEveryOne)
{
    // The UPS fails every line-sense order; a Daskor order makes every
    // cancel come too late, as the UPS's own timer runs on.
    ups.write({sandbox::SimulatedUps::device(UPS)}, R"(, "failingCalls": {"setLineSense": -1})");
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                   wholeRecord<tarvello::DeviceShutCfg>(R"({"enabled":1,"counterManual":600,"counterDasko":600})"))
                  .status,
              200);
    ASSERT_EQ(http("PUT", UPS_PATH + "/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":600})").status, 200);
    ASSERT_EQ(countdown().value("cause"), qel::JsonValue(6)) << countdown().toString();

    const FloodCase cases[] = {
        {"a too-late cancel", "DELETE", UPS_PATH + "/shutdown", R"({"confirm":1})", 409, "Too late to cancel",
         "TavService: <delDeviceShutdown> "},
        {"a command whose driver call fails", "PUT", UPS_PATH + "/linesense", R"({"confirm":1,"linesense":1})", 500,
         "TavService: <putDeviceSetLineSense> Error: ", "TavService: <putDeviceSetLineSense> "},
    };
    const size_t before = allLogLines().size();
    std::vector<Flood> floods;
    for (const FloodCase& request : cases) {
        floods.push_back(flood(request, 5s));
        EXPECT_GT(floods.back().answered, static_cast<long>(3 * LINES_PER_MINUTE))
            << request.name << ": the flood never got past the cap";
        EXPECT_EQ(floods.back().other, 0) << request.name;
    }
    // The stop writes the counts of the minute under way.
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));

    const std::vector<std::string> lines = allLogLines();
    size_t bound = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FloodCase& request = cases[i];
        SCOPED_TRACE(request.name);
        const auto minutes =
            static_cast<size_t>(std::chrono::duration_cast<std::chrono::minutes>(floods[i].took).count()) + 1;
        bound += minutes * (LINES_PER_MINUTE + COUNT_LINES_PER_MINUTE);
        const std::vector<std::string> logged = holding(lines, request.lineText);
        EXPECT_LE(logged.size(), minutes * LINES_PER_MINUTE);
        // The rest is counted: every request is accounted for.
        long counted = 0;
        for (const std::string& line : holding(lines, std::string(request.countPrefix))) {
            const std::string rest = line.substr(line.find(request.countPrefix) + std::strlen(request.countPrefix));
            if (std::isdigit(static_cast<unsigned char>(rest[0])) && rest.find(" more ") != std::string::npos)
                counted += number(rest);
        }
        EXPECT_EQ(static_cast<long>(logged.size()) + counted, floods[i].answered);
        std::cout << request.name << ": " << floods[i].answered << " requests in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(floods[i].took).count() << " ms, "
                  << logged.size() << " lines, " << counted << " counted" << std::endl;
    }
    // Beside them only the stop's own lines ("Tarvello stopped."), with room to spare.
    constexpr size_t STOP_LINES = 5;
    EXPECT_LE(lines.size() - before, bound + STOP_LINES) << lines.size() - before << " lines written";
    std::cout << "lines written in log/ from the first flood to the stop: " << lines.size() - before << std::endl;
}

}  // namespace
