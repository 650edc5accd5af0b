// tavsvc killed with SIGKILL at random moments while its engine ticks and a
// client writes settings: every restart finds an intact database that still
// holds every settings write and history row committed before.
//
// The moments are seeded; the seed is printed. By hand:
//   TAV_KILL_SEED=<seed>  the same moments again
//   TAV_KILLS=<n>         n kills instead of 20
//   TAV_KILL_WINDOW_MS=<ms>  each kill comes up to this long after the
//                         service answers: 2500 by default, which reaches
//                         its start, the settings writes and now and then
//                         its first tick within CI's time; 60000 reaches the
//                         engine's commits every 8 ticks (about 24 s) too
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "tavsvc_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;

unsigned long environmentNumber(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

// A client that writes the Tarvello options over and over, each time with a
// larger theme.
class SettingsWriter {
public:
    SettingsWriter(uint16_t port, uint32_t firstTheme) : fPort(port), fNext(firstTheme)
    {
        fThread = std::thread([this] { run(); });
    }
    ~SettingsWriter() { stop(); }

    void stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
    }
    // The next theme it would write: larger than every one written.
    uint32_t next() const { return fNext; }

private:
    void run()
    {
        while (!fStop) {
            const uint32_t theme = fNext;
            testhttp::request("POST", testhttp::url(fPort, "/mon/1.1/tavcfg"),
                              R"({"detect":0,"style":0,"theme":)" + std::to_string(theme) + "}");
            fNext = theme + 1;
            std::this_thread::sleep_for(30ms);
        }
    }

    const uint16_t fPort;
    std::atomic<uint32_t> fNext;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

using TavsvcKillTest = TavsvcTest;

TEST_F(TavsvcKillTest, EveryRestartAfterAKillFindsWhatWasCommitted)
{
    const unsigned long seed = environmentNumber(
        "TAV_KILL_SEED", static_cast<unsigned long>(std::chrono::system_clock::now().time_since_epoch().count()));
    const unsigned long kills = environmentNumber("TAV_KILLS", 20);
    const unsigned long window = environmentNumber("TAV_KILL_WINDOW_MS", 2500);
    std::cout << "TAV_KILL_SEED=" << seed << " TAV_KILLS=" << kills << " TAV_KILL_WINDOW_MS=" << window << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<unsigned long> moment(0, window);

    // The service holds telva.db for itself while it runs: what a run
    // committed is read after its kill, and must outlast every later run and
    // kill.
    uint32_t theme = 1;
    long long storedBefore = -1;
    std::string rowsBefore;
    for (unsigned long kill = 1; kill <= kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + " of seed " + std::to_string(seed));
        sandbox::Program service(install, "tavsvc");
        ASSERT_TRUE(sandbox::waitForService(install, service)) << service.output() << logText();
        SettingsWriter writer(install.port(), theme);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        ASSERT_TRUE(service.stop(SIGKILL, 10s).has_value());
        writer.stop();
        theme = writer.next();

        ASSERT_EQ(query("PRAGMA integrity_check;"), "ok\n") << "after kill " << kill;
        // The themes grow with every write: the one stored is at least the
        // one stored before, and one that was written.
        const long long storedTheme = number(query("SELECT theme FROM TAVCFG;"));
        EXPECT_GE(storedTheme, storedBefore);
        EXPECT_LT(storedTheme, static_cast<long long>(writer.next())) << "a theme never written";
        const std::string::size_type bar = rowsBefore.find('|');
        if (number(rowsBefore) > 0 && bar != std::string::npos) {
            EXPECT_EQ(query(hourRows(number(rowsBefore.substr(bar + 1)))), rowsBefore);
        }
        storedBefore = storedTheme;
        rowsBefore = query(hourRows());
    }
    // The last kill too leaves a database the service starts on.
    sandbox::Program service(install, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(install, service)) << service.output() << logText();
    EXPECT_TRUE(exitedWith(service.stop(SIGTERM, 10s), 0)) << service.output();
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
