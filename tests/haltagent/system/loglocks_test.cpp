// Another user of this computer who may read the log folder of an install
// directory holds every lock it can take there: on the folder and on each
// log file, by read-only descriptors. The service still answers at once
// after a request that writes a line, a countdown still ends in the UPS's
// order on time, the lines are still written and the agent still acts. The
// user's program is started by the test as root; the test says that it
// skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "http_client.h"
#include "mainroad.h"
#include "support/sandbox.h"
#include "support/wait_until.h"
#include "userprograms.h"

namespace {

using namespace std::chrono_literals;

// The countdown and the bound of its order, as an administrator would try them.
constexpr int COUNTDOWN_SECONDS = 6;
constexpr std::chrono::seconds ORDERED_WITHIN{40};

bool upsOrderedOff(const sandbox::SimulatedUps& ups)
{
    for (const QJsonObject& entry : ups.journal()) {
        if (entry.value("command").toString() == "shutdown" && entry.value("id").toString() == MAIN_ROAD_UPS)
            return true;
    }
    return false;
}

class LogLocksOfAnotherUser : public MainRoadServiceTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: only root can run the programs of other users";
        ASSERT_NO_FATAL_FAILURE(startService());
        // Readable by every user, as an install directory under /opt is.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.file("log").c_str(), 0755), 0);
    }
};

TEST_F(LogLocksOfAnotherUser, HoldNeitherTheServiceNorItsCountdownNorTheAgent)
{
    // The logs of the service and of the agent, as an earlier run left them.
    const std::string tavsvcLog = dir.file("log/tavsvc.log");
    for (const char* log : {"log/tavsvc.log", "log/haltsvc.log", "log/client.log"})
        std::ofstream(dir.file(log), std::ios::app).flush();
    LogLockHolder nobody(dir, "nobody");
    ASSERT_TRUE(waitUntil([&] { return nobody.held() >= 4; }, 10s))
        << "nobody holds " << nobody.held() << " locks, not those of the folder and the three logs";
    // The writers' own lock is a file nobody cannot open.
    struct stat lock;
    ASSERT_EQ(lstat(dir.file("log/.writers.lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode) && lock.st_uid == 0 && (lock.st_mode & 0777) == 0600) << std::oct
                                                                                             << lock.st_mode;
    sandbox::Program agent(dir, "haltsvc");

    testhttp::Session reader;
    const std::string mon = testhttp::url(dir.port(), "/mon");
    ASSERT_EQ(reader.request("GET", mon).status, 200);
    // Refused, and told in the service's log.
    EXPECT_GE(testhttp::request("OPTIONS", mon).status, 400);
    const testhttp::Reply read = reader.request("GET", mon);
    EXPECT_TRUE(read.ok && read.status == 200) << read.status;
    EXPECT_LT(read.seconds, 2.0) << "the kept-alive GET after a refused request";
    EXPECT_EQ(reader.connections(), 1);

    const auto ordered = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, COUNTDOWN_SECONDS));
    EXPECT_TRUE(waitUntil([&] { return upsOrderedOff(ups); },
                          std::chrono::duration_cast<std::chrono::milliseconds>(ORDERED_WITHIN -
                                                                                (std::chrono::steady_clock::now() -
                                                                                 ordered))))
        << readWholeFile(tavsvcLog);
    ASSERT_NO_FATAL_FAILURE(expectTheAgentActsOnceOnItsOwn(dir, ups, 30s));
    EXPECT_TRUE(nobody.isRunning()) << "nobody let go of the locks before the end";

    const std::string lines = readWholeFile(tavsvcLog);
    for (const std::string& line : {std::string("Refused OPTIONS /mon"),
                                    std::string("Shutdown countdown <Manual> (manual shutdown) started: ") +
                                        std::to_string(COUNTDOWN_SECONDS) + " s to zero.",
                                    std::string("Shutdown countdown <Manual> (manual shutdown) at zero.")})
        EXPECT_NE(lines.find(line), std::string::npos) << line << " not in the service's log:\n" << lines;
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}

}  // namespace
