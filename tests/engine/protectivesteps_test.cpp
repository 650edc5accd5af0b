#include "engine/protectivesteps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "qel/logger.h"

namespace {

using tarvello::CountdownChange;
using tarvello::DriverOrder;
using tarvello::ProtectiveSteps;
using tarvello::ShutdownCause;

const std::string DEVICE = "DeviceTelva: <id=SIM1200001>: ";

class ProtectiveStepsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        qel::LoggerConfig config("devicetelva", qel::LOG_LEVEL_TRACE, qel::LOG_OUTPUT_FILE);
        config.file = fDir.filePath("tavsvc.log").toStdString();
        fLogger.configure(config);
    }

    // The messages of the log's lines, without stamp, level and name.
    std::vector<std::string> written() const
    {
        std::vector<std::string> messages;
        std::ifstream in(fDir.filePath("tavsvc.log").toStdString());
        for (std::string line; std::getline(in, line);)
            messages.push_back(line.substr(line.find("} ") + 2));
        return messages;
    }

    QTemporaryDir fDir;
    qel::Logger fLogger{"devicetelva"};
    const ProtectiveSteps steps{&fLogger};
    std::mutex engineLock;
};

// A countdown's lines are queued under the engine lock, where a wait for the
// log's lock would hold every reader and cancel, and written once it is let
// go, in the order of the holds; the lines written at once come after them.
TEST_F(ProtectiveStepsTest, LinesOfAHoldAreWrittenInTheirOrderOnceTheLockIsLetGo)
{
    const std::string id = "SIM1200001";
    {
        const ProtectiveSteps::WriteAfterHold write(steps);
        const std::lock_guard<std::mutex> hold(engineLock);
        steps.started(id, {{CountdownChange::Kind::Started, ShutdownCause::Manual, 6}});
        steps.zero(id, ShutdownCause::Manual);
        EXPECT_TRUE(written().empty()) << "written under the engine lock";
    }
    steps.orders(id, {{DriverOrder::Kind::Shutdown, 90, true, 0}});
    {
        const ProtectiveSteps::WriteAfterHold write(steps);
        const std::lock_guard<std::mutex> hold(engineLock);
        steps.countdowns(id, {{CountdownChange::Kind::Stopped, ShutdownCause::Manual, 3}},
                         ProtectiveSteps::Stop::Cancelled);
        EXPECT_EQ(written().size(), 3u) << "written under the engine lock";
    }
    EXPECT_EQ(written(), (std::vector<std::string>{
                             DEVICE + "Shutdown countdown <Manual> (manual shutdown) started: 6 s to zero.",
                             DEVICE + "Shutdown countdown <Manual> (manual shutdown) at zero.",
                             DEVICE + "The UPS was ordered to shut down, after its delay of 90 s.",
                             DEVICE + "Shutdown countdown <Manual> (manual shutdown) cancelled by request, 3 s "
                                      "before zero.",
                         }));
}

}  // namespace
