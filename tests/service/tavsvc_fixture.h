#pragma once

// tavsvc end to end: the program, the engine and one simulated UPS in an
// install directory staged from the build tree, on a free port, driven over
// the REST interface and through the simulator's files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "model/clientconfig.h"
#include "model/countdown.h"
#include "model/devicesettings.h"
#include "model/tavconfig.h"
#include "qel/json.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace tavsvctest {

using namespace std::chrono_literals;

const std::string UPS = "UPS0000001";
const std::string UPS_PATH = "/mon/1.1/device/" + UPS;
// What each start of the service logs once it holds its port.
const std::string STARTED = "started, serving port ";
// What the service's start or the engine's cycles bring about (the service
// answering, a device listed, a countdown started, running down, reset or
// acted on, an order, a row, a log line) comes within seconds, or a few of
// the 3 s cycles, and later on a loaded machine. A wait for such an event is
// given this long, so that only a service that never brings it fails.
constexpr std::chrono::seconds EVENT_LIMIT{60};

inline qel::JsonObject json(const std::string& text)
{
    qel::JsonDocument document;
    document.fromRawData(text.data(), text.size());
    return document.object();
}

// A whole settings record, as writes must carry it, with what a partial
// body used to mean: the record read from it, every key left out as 0.
template <class Record>
std::string wholeRecord(const std::string& partial)
{
    Record record;
    record.fromJson(json(partial));
    return qel::JsonDocument(record.toJson()).toJson(false);
}

inline bool exitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

inline long long number(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return -1;
    }
}

class TavsvcTest : public testing::Test {
protected:
    TavsvcTest() : ups(install) { ups.write({sandbox::SimulatedUps::device(UPS)}); }
    // The install directory below `parent`.
    explicit TavsvcTest(const std::string& parent) : install(parent), ups(install)
    {
        ups.write({sandbox::SimulatedUps::device(UPS)});
    }

    // tavsvc in the foreground, answering within `limit`, with the UPS in its
    // device list. A service that did not get there is a fatal failure that
    // says whether it ended and how, so callers stop at once:
    //     ASSERT_NO_FATAL_FAILURE(service = startService());
    std::unique_ptr<sandbox::Program> startService(std::chrono::milliseconds limit = EVENT_LIMIT)
    {
        const std::size_t startsBefore = logLines(STARTED).size();
        auto service = std::make_unique<sandbox::Program>(install, "tavsvc");
        waitUntilServing(*service, startsBefore, limit);
        return service;
    }

    void waitUntilServing(sandbox::Program& service, std::size_t startsBefore, std::chrono::milliseconds limit)
    {
        const bool answers = sandbox::waitForService(install, service, limit);
        ASSERT_TRUE(runs(service));
        ASSERT_TRUE(answers) << "tavsvc runs but does not answer within " << limit.count() << " ms:\n" << logText();
        // The port may answer for another program: a service of this
        // directory not yet gone, or another test's that took the port while
        // it was free. This one serves once it has logged its start.
        const bool started = waitUntil(
            [&] {
                std::this_thread::sleep_for(10ms);
                return !service.isRunning() || logLines(STARTED).size() > startsBefore;
            },
            limit);
        ASSERT_TRUE(runs(service));
        ASSERT_TRUE(started) << "tavsvc runs but has not logged its start:\n" << logText();
        // The engine reads the UPS on its first tick, the refresh copies it
        // on the next one: about 6 s.
        const bool listed =
            waitUntil([&] { return !service.isRunning() || http("GET", UPS_PATH).status == 200; }, EVENT_LIMIT);
        ASSERT_TRUE(runs(service));
        ASSERT_TRUE(listed) << "the UPS is not listed: " << http("GET", "/mon/1.1/device").body;
    }

    // Whether `service` still runs; if not, how it ended, with its output and
    // the log.
    testing::AssertionResult runs(sandbox::Program& service) const
    {
        const std::optional<int> status = service.wait(0ms);
        if (!status)
            return testing::AssertionSuccess();
        testing::AssertionResult ended = testing::AssertionFailure();
        if (WIFEXITED(*status))
            ended << "tavsvc exited with status " << WEXITSTATUS(*status);
        else if (WIFSIGNALED(*status))
            ended << "tavsvc was ended by signal " << WTERMSIG(*status);
        else
            ended << "tavsvc ended (wait status " << *status << ")";
        return ended << "\n" << service.output() << logText();
    }

    // Returns in a later second than the calling moment: the event log keeps
    // one start row per device and second, so a test that counts start rows
    // starts each run in a second of its own.
    static void waitForTheNextSecond()
    {
        const auto thisSecond = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        std::this_thread::sleep_until(thisSecond + 1s);
    }

    testhttp::Reply http(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return testhttp::request(method, testhttp::url(install.port(), path), body);
    }

    qel::JsonObject getJson(const std::string& path)
    {
        const testhttp::Reply reply = http("GET", path);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return json(reply.body);
    }

    qel::JsonObject countdown() { return getJson(UPS_PATH).value("device").toObject().value("regressive").toObject(); }

    std::string logText() const
    {
        std::ifstream in(install.file("log/tavsvc.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The lines of the service's log that hold `text`. A step of the wall
    // clock is left out: it is the machine's doing (NTP, a virtual machine
    // restored from a snapshot), may come at any moment of a test, and the
    // service rightly tells it in a line of its own.
    std::vector<std::string> logLines(const std::string& text) const
    {
        static const std::string clockStep = "DeviceTelva: The wall clock was set by ";
        std::vector<std::string> lines;
        std::ifstream in(install.file("log/tavsvc.log"));
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos && line.find(clockStep) == std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // The service holds telva.db for itself: only a stopped service's file
    // can be read.
    std::string query(const std::string& statement) { return sandbox::sqlite(install.file("telva.db"), statement); }

    // The seconds of the UPS's hourly history rows, oldest first, as the
    // running service serves them.
    std::vector<long long> hourSeconds()
    {
        std::vector<long long> seconds;
        const qel::JsonArray rows = getJson(UPS_PATH + "/histlog/hour").value("logs").toArray();
        for (int i = 0; i < rows.size(); ++i)
            seconds.push_back(static_cast<long long>(rows.at(i).toObject().value("dateTime").toDouble()) / 1000);
        std::sort(seconds.begin(), seconds.end());
        return seconds;
    }

    // Waits until the engine has run `count` more cycles, as its history
    // shows them; a service that stops answering ends the wait. A cycle
    // comes every 3 s, later on a loaded machine, and never once the engine
    // stopped: each is given 20 s, so that only a stopped engine fails.
    void waitForCycles(size_t count)
    {
        constexpr std::chrono::seconds CYCLE_LIMIT{20};
        const size_t from = hourSeconds().size();
        size_t rows = from;
        bool answering = true;
        waitUntil(
            [&] {
                std::this_thread::sleep_for(100ms);
                const testhttp::Reply reply = http("GET", UPS_PATH + "/histlog/hour");
                answering = reply.status == 200;
                if (answering)
                    rows = json(reply.body).value("logs").toArray().size();
                return !answering || rows >= from + count;
            },
            CYCLE_LIMIT * count);
        EXPECT_TRUE(answering) << "the service stopped answering";
        EXPECT_GE(rows, from + count) << "the engine's cycles stopped";
    }

    // "count|newest" of the UPS's hourly history rows, or of those up to
    // `newest` (seconds).
    static std::string hourRows(long long newest = -1)
    {
        return "SELECT count(*), max(dt) FROM HISTLOGHOUR WHERE id = '" + UPS + "'" +
               (newest < 0 ? "" : " AND dt <= " + std::to_string(newest)) + ";";
    }

    int shutdownOrders() const
    {
        int orders = 0;
        for (const QJsonObject& entry : ups.journal())
            orders += entry.value("command").toString() == "shutdown" ? 1 : 0;
        return orders;
    }

    struct EventRows {
        int stops = 0;
        int starts = 0;
    };

    // The engine's stop and start rows in the UPS's event log.
    EventRows eventRows()
    {
        EventRows rows;
        const qel::JsonArray logs = getJson(UPS_PATH + "/log").value("logs").toArray();
        for (int i = 0; i < logs.size(); ++i) {
            const qel::JsonValue event = logs.at(i).toObject().value("event");
            rows.stops += event == qel::JsonValue(1) ? 1 : 0;
            rows.starts += event == qel::JsonValue(0) ? 1 : 0;
        }
        return rows;
    }

    sandbox::InstallDir install;
    sandbox::SimulatedUps ups;
};

}  // namespace tavsvctest
