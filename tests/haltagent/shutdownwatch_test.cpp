#include "haltagent/shutdownwatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <QDir>
#include <QTemporaryDir>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "bindings/servicelink.h"
#include "qel/logger.h"
#include "qel/system_unix.h"
#include "support/refusing_client.h"

namespace {

using tarvello::DeviceShutCfg;
using tarvello::RefusingClient;
using tarvello::ServiceConnection;
using tarvello::Regressive;
using tarvello::ShutdownWatch;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const char* const FIRST = "UPS0000001";
const char* const SECOND = "UPS0000002";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

// The deciding countdown as the service reports it: `ms` left, or idle for -1.
Regressive countdown(int64_t ms)
{
    Regressive running(tarvello::ShutdownCause::EndAutonomy);
    if (ms >= 0) {
        running.startAt(static_cast<unsigned long>(ms), 0);
    }
    return running;
}

// What the service tells about one device.
struct ServiceDevice {
    Regressive regressive = countdown(-1);
    bool connected = true;
    bool startingUp = false;
    DeviceShutCfg settings;
};

// The service as the agent reads it through the client library.
class FakeService : public RefusingClient {
public:
    using RefusingClient::counter;
    using RefusingClient::devices;
    using RefusingClient::devShutdownConfig;

    // Connecting asks whether the service answers.
    void connect(const char*) override
    {
        ++connects;
        connected = answers;
        if (!answers) {
            throw qel::IOException("Error executing libclient::connect().");
        }
    }
    bool isConnected() const override { return connected; }

    tarvello::DeviceMap devices(const char*, const char*) override
    {
        if (!answers) {
            throw qel::IOException("Error executing libclient::devices().");
        }
        if (!failDevices.empty()) {
            throw qel::NotFoundException(failDevices);
        }
        tarvello::DeviceMap list;
        for (const auto& [id, known] : listed) {
            tarvello::Device& device = list[id];
            device.id = id;
            device.flags.connected = known.connected;
            device.flags.opStartup = known.startingUp;
        }
        return list;
    }

    Regressive counter(const char*, const char*, const char* id) override
    {
        if (!failDetails.empty()) {
            throw qel::NotFoundException(failDetails);
        }
        return listed.at(id).regressive;
    }

    DeviceShutCfg devShutdownConfig(const char*, const char*, const char* id) override
    {
        return listed.at(id).settings;
    }

    std::map<std::string, ServiceDevice> listed;
    // Whether the service is there; the client's view of it, and the tries.
    bool answers = true;
    bool connected = false;
    int connects = 0;
    std::string failDevices;
    std::string failDetails;
};

// The computer's power control, replaced through the foundation's seam: a
// shutdown is a command it records, a hibernation the word "disk" written into
// its power state file.
class FakeMachine : public qel::SystemAccess {
public:
    explicit FakeMachine(const std::string& root) : fRoot(root)
    {
        QDir().mkpath(QString::fromStdString(root + "/sys/power"));
        setPowerStates("freeze mem disk");
    }

    int run(const std::vector<std::string>& argv) override
    {
        std::string command;
        for (const std::string& word : argv) {
            command += (command.empty() ? "" : " ") + word;
        }
        fActions.push_back(command);
        return runStatus;
    }
    bool readFirstLine(const std::vector<std::string>&, std::string& line) override
    {
        line.clear();
        return false;
    }
    int kernelNames(struct utsname& names) override { return uname(&names); }
    std::string rootPath() const override { return fRoot; }

    // The states the kernel offers; empty: no power state file at all.
    void setPowerStates(const std::string& states)
    {
        fStates = states;
        if (states.empty()) {
            std::remove(statePath().c_str());
        } else {
            writeFile(statePath(), states);
        }
    }

    // The actions since the last look: "hibernate" or the commands run.
    std::vector<std::string> takeActions()
    {
        if (!fStates.empty() && readFile(statePath()) == "disk") {
            fActions.insert(fActions.begin(), "hibernate");
            writeFile(statePath(), fStates);
        }
        std::vector<std::string> actions;
        actions.swap(fActions);
        return actions;
    }

    // The raw wait status of the power commands.
    int runStatus = 0;

private:
    std::string statePath() const { return fRoot + "/sys/power/state"; }

    const std::string fRoot;
    std::string fStates;
    std::vector<std::string> fActions;
};

// The watch on a simulated clock, against a fake service and machine; the
// user's command only notes when it was run.
class WatchTest : public ::testing::Test {
protected:
    WatchTest() : machine(dir.path().toStdString() + "/root") {}

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qel::setSystemAccess(&machine);
        qel::LoggerConfig config("haltsvc-test", qel::LOG_LEVEL_TRACE, qel::LOG_OUTPUT_FILE);
        config.file = logPath();
        log->configure(config);
        watch.setLogger(log);
    }

    void TearDown() override { qel::setSystemAccess(nullptr); }

    std::string logPath() const { return dir.path().toStdString() + "/haltsvc.log"; }

    // A device at zero, set to shut the computer down at once after `cliRun`.
    ServiceDevice& atZero(const std::string& id, const std::string& cliRun = "notify")
    {
        ServiceDevice& device = service.listed[id];
        device.regressive = countdown(0);
        device.settings.cliShutEnabled = 1;
        device.settings.cliHibernate = 0;
        device.settings.cliShutTimer = 0;
        device.settings.cliRun = cliRun;
        return device;
    }

    // One tick of the agent's cycle, 3 s after the previous one.
    std::vector<std::string> tick()
    {
        now += 3000;
        watch.onTimer();
        return machine.takeActions();
    }

    // Ticks until a power action, at most `limit`: how many it took, 0 for none.
    int ticksToAction(int limit)
    {
        for (int ticks = 1; ticks <= limit; ++ticks) {
            if (!tick().empty()) {
                return ticks;
            }
        }
        return 0;
    }

    bool logged(const std::string& level, const std::string& line) const
    {
        return readFile(logPath()).find("[" + level + "] {haltsvc-test} " + line + "\n") != std::string::npos;
    }

    QTemporaryDir dir;
    FakeMachine machine;
    FakeService service;
    qel::Logger* const log = qel::Logger::getLogger("haltsvc-test");
    uint64_t now = 5000000;
    std::vector<std::string> commands;
    // What the user's command gives, and how long it keeps the agent waiting.
    int commandResult = 0;
    uint64_t commandTakes = 0;
    ShutdownWatch watch{service, [this] { return now; },
                        [this](const std::string& cmdline, unsigned long timeoutMs) {
                            EXPECT_EQ(timeoutMs, 1000u);
                            commands.push_back(cmdline);
                            now += commandTakes;
                            if (commandResult == INT32_MIN) {
                                throw qel::SystemException("Error in fork(): Resource temporarily unavailable");
                            }
                            return commandResult;
                        }};
};

TEST_F(WatchTest, OnlyAConnectedDeviceAtZeroSetToShutThisComputerDownTriggers)
{
    struct Case {
        const char* what;
        int64_t countdown;
        bool connected;
        bool startingUp;
        uint32_t cliShutEnabled;
        bool triggers;
    } cases[] = {
        {"at zero", 0, true, false, 1, true},
        {"running", 2500, true, false, 1, false},
        {"idle", -1, true, false, 1, false},
        {"not connected", 0, false, false, 1, false},
        {"starting up", 0, true, true, 1, false},
        {"computer's shutdown disabled", 0, true, false, 0, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        watch.clear();
        commands.clear();
        ServiceDevice& device = atZero(FIRST);
        device.regressive = countdown(row.countdown);
        device.connected = row.connected;
        device.startingUp = row.startingUp;
        device.settings.cliShutEnabled = row.cliShutEnabled;
        EXPECT_THAT(tick(), IsEmpty());
        EXPECT_EQ(commands.size(), row.triggers ? 1u : 0u);
        const std::vector<std::string> actions = tick();
        EXPECT_EQ(actions, row.triggers ? std::vector<std::string>{"shutdown now"} : std::vector<std::string>{});
    }
}

TEST_F(WatchTest, TheDelayCountsFromTheTriggerOnAClockThatNeverGoesBack)
{
    struct Case {
        const char* what;
        const char* cliRun;
        uint32_t cliShutTimer;
        uint64_t commandTakes;
        int tickOfShutdown;  // after the trigger
    } cases[] = {
        {"no delay", "notify", 0, 0, 1},
        {"20 s", "notify", 20, 0, 7},
        {"20 s without a command", "", 20, 0, 7},
        {"20 s with a command that outlives its second", "notify", 20, 1000, 7},
        {"21 s", "notify", 21, 0, 8},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        watch.clear();
        atZero(FIRST, row.cliRun).settings.cliShutTimer = row.cliShutTimer;
        commandTakes = row.commandTakes;
        commandResult = row.commandTakes > 0 ? -1 : 0;
        EXPECT_THAT(tick(), IsEmpty()) << "the trigger";
        EXPECT_EQ(ticksToAction(20), row.tickOfShutdown);
    }

    // 4294968 s are 704 ms in 32 bits; the wait is almost 50 days.
    watch.clear();
    atZero(FIRST).settings.cliShutTimer = 4294968;
    tick();
    EXPECT_EQ(ticksToAction(20), 0);
    now += 4294968000u - 20 * 3000;
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
}

TEST_F(WatchTest, HibernatesOncePerZeroThenWatchesAgain)
{
    ServiceDevice& first = atZero(FIRST);
    first.settings.cliHibernate = 1;
    ServiceDevice& second = service.listed[SECOND];
    second.regressive = countdown(60000);
    second.settings.cliShutEnabled = 1;

    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("hibernate"));
    EXPECT_TRUE(logged("TRACE", "ShutService: <doShutdown> Suspend to disk ok."));
    // Awake again with the same zero still held: neither it nor the running
    // countdown of the other device leads to a second hibernation.
    for (int held = 0; held < 3; ++held) {
        EXPECT_THAT(tick(), IsEmpty());
    }
    EXPECT_THAT(commands, ElementsAre("notify"));

    first.regressive = countdown(-1);
    EXPECT_THAT(tick(), IsEmpty());
    first.regressive = countdown(0);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(commands, ElementsAre("notify", "notify"));
    EXPECT_THAT(tick(), ElementsAre("hibernate"));
}

TEST_F(WatchTest, ShutsDownWhenHibernationIsNotOffered)
{
    for (const char* states : {"freeze mem", ""}) {
        SCOPED_TRACE(states);
        watch.clear();
        machine.setPowerStates(states);
        atZero(FIRST).settings.cliHibernate = 1;
        tick();
        EXPECT_THAT(tick(), ElementsAre("shutdown now"));
        EXPECT_TRUE(logged("TRACE", "ShutService: <doShutdown> Suspend to disk not supported."));
        EXPECT_THAT(tick(), IsEmpty()) << "the computer is going down";
    }
}

TEST_F(WatchTest, AFailedShutdownIsLoggedAndTriedAgainWhileTheZeroHolds)
{
    ServiceDevice& device = atZero(FIRST);
    machine.runStatus = 1 << 8;
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    EXPECT_TRUE(
        logged("ERROR", "ShutService: <doShutdown> Shutdown failed: Shutdown invocation error <shutdown now&>. Code: 256"));

    // Armed again: the zero still holds, so the command and the shutdown
    // come again, and this time the shutdown goes through.
    machine.runStatus = 0;
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(commands, ElementsAre("notify", "notify"));
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    for (int later = 0; later < 3; ++later) {
        EXPECT_THAT(tick(), IsEmpty());
    }

    // A zero that has ended is not tried again.
    watch.clear();
    commands.clear();
    machine.runStatus = 1 << 8;
    tick();
    tick();
    device.regressive = countdown(-1);
    EXPECT_EQ(ticksToAction(5), 0);
    EXPECT_THAT(commands, ElementsAre("notify"));
}

TEST_F(WatchTest, AFailedUserCommandIsLoggedAndTheShutdownGoesOn)
{
    struct Case {
        int result;
        const char* level;
        const char* line;
    } cases[] = {
        {3, "ERROR", "User command of <UPS0000001> failed with code 3."},
        {-1, "WARNING", "User command of <UPS0000001> still runs after 1000 ms; the shutdown does not wait for it."},
        {INT32_MIN, "ERROR",
         "User command of <UPS0000001> could not be started: Error in fork(): Resource temporarily unavailable"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.line);
        watch.clear();
        atZero(FIRST);
        commandResult = row.result;
        tick();
        EXPECT_TRUE(logged(row.level, std::string("ShutService: <runProgram> ") + row.line));
        EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    }
    EXPECT_THAT(readFile(logPath()), testing::Not(HasSubstr("notify")));
}

// The shipped log level is WARNING: after an outage these lines are the
// record of why the computer went down. The command may hold secrets, so only
// its device is named.
TEST_F(WatchTest, TheUserCommandAndThePowerActionAreLoggedAsWarnings)
{
    struct Case {
        const char* what;
        const char* cliRun;
        uint32_t cliHibernate;
        std::vector<std::string> lines;
    } cases[] = {
        {"shutdown",
         "notify secret",
         0,
         {"[WARNING] {haltsvc-test} ShutService: <runProgram> Running the user command of <UPS0000001>.",
          "[WARNING] {haltsvc-test} ShutService: <doShutdown> System shutdown (countdown of <UPS0000001> at zero)"}},
        {"shutdown without a command",
         "",
         0,
         {"[WARNING] {haltsvc-test} ShutService: <doShutdown> System shutdown (countdown of <UPS0000001> at zero)"}},
        {"hibernation",
         "notify secret",
         1,
         {"[WARNING] {haltsvc-test} ShutService: <runProgram> Running the user command of <UPS0000001>.",
          "[WARNING] {haltsvc-test} ShutService: <doShutdown> Trying suspend to disk (countdown of <UPS0000001> at "
          "zero)..."}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        watch.clear();
        atZero(FIRST, row.cliRun).settings.cliHibernate = row.cliHibernate;
        const std::size_t before = readFile(logPath()).size();
        tick();
        EXPECT_THAT(tick(), testing::SizeIs(1));
        std::vector<std::string> warnings;
        std::istringstream written(readFile(logPath()).substr(before));
        for (std::string line; std::getline(written, line);) {
            if (line.find("[WARNING]") != std::string::npos) {
                warnings.push_back(line.substr(line.find("[WARNING]")));
            }
        }
        EXPECT_EQ(warnings, row.lines);
    }
    EXPECT_THAT(readFile(logPath()), testing::Not(HasSubstr("secret")));
}

TEST_F(WatchTest, AReadThatFailsEndsTheTick)
{
    atZero(FIRST);
    service.failDevices = "service gone";
    EXPECT_EQ(ticksToAction(2), 0);
    EXPECT_TRUE(logged("ERROR", "ShutService: <onTimer> Error calling devices in libCLient: service gone"));

    service.failDevices.clear();
    service.failDetails = "no countdown";
    EXPECT_EQ(ticksToAction(2), 0);
    EXPECT_TRUE(logged("ERROR", "ShutService: <onTimer> Error getting device info: no countdown"));

    service.failDetails.clear();
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
}

// A service that stays away fails every 3 s alike: the log holds the
// outage's begin and end, not one line per tick.
TEST_F(WatchTest, AReadFailureThatLastsIsLoggedOnceAndSoIsItsEnd)
{
    const std::string failure = "ShutService: <onTimer> Error calling devices in libCLient: service gone";
    const std::string detailFailure = "ShutService: <onTimer> Error getting device info: no countdown";
    const std::string back = "ShutService: <onTimer> The service answers again.";
    auto lines = [&](const std::string& line) {
        const std::string text = readFile(logPath());
        int count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    service.listed[FIRST];
    tick();
    service.failDevices = "service gone";
    EXPECT_EQ(ticksToAction(5), 0);
    service.failDevices.clear();
    service.failDetails = "no countdown";
    EXPECT_EQ(ticksToAction(5), 0);
    service.failDetails.clear();
    tick();
    tick();
    EXPECT_EQ(lines(failure), 1);
    EXPECT_EQ(lines(detailFailure), 1);
    EXPECT_EQ(lines(back), 1);
    EXPECT_TRUE(logged("WARNING", back));

    // The next outage is a new story.
    service.failDevices = "service gone";
    tick();
    service.failDevices.clear();
    tick();
    EXPECT_EQ(lines(failure), 2);
    EXPECT_EQ(lines(back), 2);
}

TEST_F(WatchTest, TheFirstDeviceSetToShutThisComputerDownDecides)
{
    atZero(FIRST, "first");
    atZero(SECOND, "second").settings.cliShutTimer = 30;
    tick();
    EXPECT_THAT(commands, ElementsAre("first"));
    EXPECT_THAT(tick(), ElementsAre("shutdown now")) << "the first device's delay";

    // A device set not to shut this computer down hides no other device's zero.
    watch.clear();
    commands.clear();
    service.listed[FIRST].settings.cliShutEnabled = 0;
    service.listed[SECOND].settings.cliShutTimer = 0;
    tick();
    EXPECT_THAT(commands, ElementsAre("second"));
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
}

// The parts that carry a countdown to the agent, each on its own 3-second
// timer whose period also holds the time its tick takes: the engine, which
// holds a countdown that it has acted on at zero for three ticks; the
// service, whose cache the REST interface answers from; and the agent, whose
// tick also waits for the user's command. In a long run of countdowns with
// random lengths, phases, delays and command times, every zero must lead to
// exactly one hibernation, triggered while that zero is to be seen.
TEST_F(WatchTest, NeverMissesAZeroAndActsOncePerZero)
{
    watch.setLogger(nullptr);
    std::mt19937 random(20240611);
    auto between = [&random](uint64_t low, uint64_t high) {
        return std::uniform_int_distribution<uint64_t>(low, high)(random);
    };
    constexpr int COUNTDOWNS = 300;

    struct Zero {
        uint64_t from;
        uint64_t until = UINT64_MAX;
    };
    std::vector<Zero> zeros;
    std::vector<uint64_t> triggers;
    Regressive engineState = countdown(-1);
    int zeroTicks = 0, idleTicks = 2;
    ServiceDevice& device = service.listed[FIRST];
    device.settings.cliShutEnabled = 1;
    device.settings.cliHibernate = 1;
    device.settings.cliRun = "notify";
    int hibernations = 0;

    uint64_t engineNext = now + between(0, 2999);
    uint64_t cacheNext = now + between(0, 2999);
    uint64_t agentNext = now + between(0, 2999);
    // How long the agent's tick waited for the user's command.
    uint64_t commandTime = 0;
    auto agentCommand = [&](const std::string&, unsigned long) {
        triggers.push_back(now);
        const uint64_t takes = between(0, 1500);
        commandTime = std::min<uint64_t>(takes, 1000);
        return takes > 1000 ? -1 : 0;
    };
    ShutdownWatch agent(service, [this] { return now; }, agentCommand);

    while (zeros.size() < COUNTDOWNS || now < zeros.back().from + 60000) {
        now = std::min({engineNext, cacheNext, agentNext});
        if (now == engineNext) {
            if (engineState.value() > 0) {
                engineState.updateAt(now);
                if (engineState.value() == 0) {
                    zeros.push_back({now});
                    zeroTicks = 0;
                }
            } else if (engineState.value() == 0) {
                if (++zeroTicks == 3) {
                    engineState = countdown(-1);
                    zeros.back().until = now;
                    idleTicks = static_cast<int>(between(1, 4));
                }
            } else if (--idleTicks == 0 && zeros.size() < COUNTDOWNS) {
                engineState = Regressive(tarvello::ShutdownCause::EndAutonomy);
                engineState.startAt(static_cast<unsigned long>(between(30000, 120000)), now);
                device.settings.cliShutTimer = static_cast<uint32_t>(between(0, 10));
            }
            engineNext = now + 3000 + between(1, 300);
        } else if (now == cacheNext) {
            device.regressive = engineState;
            cacheNext = now + 3000 + between(1, 300);
        } else {
            commandTime = 0;
            agent.onTimer();
            const std::vector<std::string> actions = machine.takeActions();
            hibernations += static_cast<int>(actions.size());
            EXPECT_THAT(actions, testing::Each(testing::Eq("hibernate")));
            agentNext = now + commandTime + 3000 + between(1, 300);
        }
    }

    EXPECT_EQ(hibernations, COUNTDOWNS);
    ASSERT_EQ(triggers.size(), zeros.size());
    for (size_t i = 0; i < zeros.size(); ++i) {
        // The cache shows a zero up to one refresh after the engine ended it.
        EXPECT_GE(triggers[i], zeros[i].from) << i;
        EXPECT_LE(triggers[i], zeros[i].until + 3300) << i;
    }
}

// A service that is not there yet, or goes away later, is connected to on
// every tick and told once each time, with its address, and not as failed
// reads; once it answers, the watch protects the computer as before.
TEST_F(WatchTest, AServiceThatIsAwayIsTriedEveryTickAndToldOnce)
{
    tarvello::ServiceLink link(service, "ShutService", 3000);
    link.setAddress(tarvello::Url("http://localhost:4470"));
    link.setLogger(log);
    watch.setServiceLink(&link);
    const std::string absent = "ShutService: <onTimer> The service at http://localhost:4470 does not answer; "
                               "trying again every 3 s";
    const std::string back = "ShutService: <onTimer> The service at http://localhost:4470 answers.";
    const auto count = [&](const std::string& line) {
        const std::string text = readFile(logPath());
        size_t found = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++found;
        }
        return found;
    };
    ServiceDevice& device = atZero("SIM1200001");
    device.regressive = countdown(41000);

    service.answers = false;
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(tick(), IsEmpty());
    }
    EXPECT_EQ(service.connects, 3);
    EXPECT_EQ(count("[ERROR] {haltsvc-test} " + absent + "\n"), 1u);

    service.answers = true;
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(count("[WARNING] {haltsvc-test} " + back + "\n"), 1u);

    // Lost while connected: the failed read finds the service away.
    service.answers = false;
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(service.connects, 6);
    EXPECT_EQ(count(absent), 2u);

    service.answers = true;
    device.regressive = countdown(0);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    EXPECT_EQ(count(back), 2u);
    EXPECT_EQ(count("Error calling devices"), 0u) << readFile(logPath());
    EXPECT_THAT(commands, ElementsAre("notify"));
}

// The agent's connections to the service as each look finds them: the looks
// take the answers in turn, the last one standing for every later look.
class OwnerWatchTest : public WatchTest {
protected:
    static constexpr uid_t SELF = 4242;
    static constexpr uid_t ROOT = 0;
    static constexpr uid_t NOBODY = 65534;

    using Look = std::optional<std::vector<ServiceConnection>>;

    void SetUp() override
    {
        WatchTest::SetUp();
        watch.setOwnerLook(
            [this] {
                const Look found = looks.front();
                if (looks.size() > 1) {
                    looks.pop_front();
                }
                return found;
            },
            SELF);
    }

    // The service's end of one connection on this computer, held by `owner`.
    static Look heldBy(std::optional<uid_t> owner) { return std::vector<ServiceConnection>{{true, owner}}; }

    std::size_t count(const std::string& text) const
    {
        const std::string log = readFile(logPath());
        std::size_t found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        return found;
    }

    std::deque<Look> looks{heldBy(ROOT)};
};

TEST_F(OwnerWatchTest, OnlyAServiceOfRootOrOfTheAgentsOwnUserIsActedOn)
{
    struct Case {
        const char* what;
        Look connections;
        bool runsCommand;
        bool shutsDown;
    } cases[] = {
        {"root's", heldBy(ROOT), true, true},
        {"the agent's own user's", heldBy(SELF), true, true},
        {"another user's", heldBy(NOBODY), false, false},
        {"a kept connection handed on to another user",
         std::vector<ServiceConnection>{{true, ROOT}, {true, NOBODY}, {true, ROOT}}, false, false},
        {"an owner not shown", heldBy(std::nullopt), false, false},
        {"no connection left to show what answered", std::vector<ServiceConnection>{}, false, false},
        {"another computer's", std::vector<ServiceConnection>{{false, std::nullopt}}, true, true},
        {"connections that cannot be looked at", std::nullopt, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        watch.clear();
        commands.clear();
        looks = {row.connections};
        atZero(FIRST);
        std::vector<std::string> actions;
        for (int i = 0; i < 4 && actions.empty(); ++i) {
            actions = tick();
        }
        EXPECT_EQ(commands.size(), row.runsCommand ? 1u : 0u);
        EXPECT_EQ(actions, row.shutsDown ? std::vector<std::string>{"shutdown now"} : std::vector<std::string>{});
    }
}

TEST_F(OwnerWatchTest, AnotherUsersServiceIsNamedOnceAndAgainWhenItChanges)
{
    atZero(FIRST);
    const std::string other = "is run by user nobody (uid 65534), neither root nor this agent's user: nothing it "
                              "tells is acted on, no command is run and the computer is not shut down for it.";
    looks = {heldBy(NOBODY)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(tick(), IsEmpty());
    }
    EXPECT_EQ(count("[ERROR] {haltsvc-test} ShutService: <checkService> The service at <?> " + other + "\n"), 1u);

    looks = {heldBy(4243)};
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(count("is run by user uid 4243, neither root"), 1u) << readFile(logPath());

    looks = {heldBy(NOBODY)};
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_EQ(count(other), 2u);
    EXPECT_THAT(commands, IsEmpty());

    looks = {heldBy(ROOT)};
    EXPECT_THAT(tick(), IsEmpty()) << "the command runs";
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    EXPECT_EQ(count("[WARNING] {haltsvc-test} ShutService: <checkService> The service at <?> is run by root or "
                    "this agent's user again: it is acted on.\n"),
              1u);
    EXPECT_THAT(commands, ElementsAre("notify"));
}

// One look guards each act: right after the reads that found the zero, and
// at the end of the delay. An impostor that takes over the agent's
// kept-alive connection while the agent waits out its delay is caught right
// before the shutdown, and every later zero it tells is judged anew.
TEST_F(OwnerWatchTest, AConnectionHandedOnBeforeTheAgentActsStopsIt)
{
    atZero(FIRST).settings.cliShutTimer = 20;
    looks = {heldBy(ROOT), heldBy(NOBODY)};
    EXPECT_THAT(tick(), IsEmpty()) << "the trigger";
    EXPECT_THAT(commands, ElementsAre("notify"));
    EXPECT_EQ(ticksToAction(12), 0) << "no shutdown while another user holds the connection";
    EXPECT_THAT(commands, ElementsAre("notify")) << "nor a command for the zero it tells";

    // A service that closed its idle connections during the delay leaves
    // nothing to distrust.
    watch.clear();
    looks = {heldBy(ROOT), std::vector<ServiceConnection>{}};
    EXPECT_THAT(tick(), IsEmpty()) << "the trigger";
    EXPECT_EQ(ticksToAction(12), 7);
}

// The look reads the whole socket table of the computer, which any user can
// make long enough to take seconds: a tick that finds nothing to act on does
// not look, so that it keeps the cycle's pace and sees a zero the engine
// holds for a few cycles only.
TEST_F(OwnerWatchTest, OnlyATickAboutToActLooksAtTheConnections)
{
    std::size_t made = 0;
    watch.setOwnerLook(
        [&made] {
            ++made;
            return heldBy(ROOT);
        },
        SELF);
    ServiceDevice& device = atZero(FIRST);
    device.settings.cliShutTimer = 5;
    device.regressive = countdown(9000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(tick(), IsEmpty());
    }
    EXPECT_EQ(made, 0u) << "a running countdown";

    device.regressive = countdown(0);
    EXPECT_THAT(tick(), IsEmpty()) << "the trigger";
    EXPECT_EQ(made, 1u);
    EXPECT_THAT(commands, ElementsAre("notify"));
    EXPECT_THAT(tick(), IsEmpty()) << "within the delay";
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    EXPECT_EQ(made, 2u) << "one look at the trigger, one at the end of the delay";
}

TEST_F(OwnerWatchTest, ConnectionsThatCannotBeLookedAtAreToldAtTheStartAndNoCommandIsRun)
{
    looks = {std::nullopt};
    watch.tellOwnerCheck();
    const std::string cannot = "[ERROR] {haltsvc-test} ShutService: <checkService> The owner of the service cannot "
                               "be checked: the kernel's socket table or this agent's descriptors cannot be read "
                               "(/proc). No user command is run; the computer is still shut down at a zero.\n";
    EXPECT_EQ(count(cannot), 1u);
    atZero(FIRST);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    EXPECT_THAT(commands, IsEmpty());
    EXPECT_EQ(count(cannot), 1u) << "told once";
    EXPECT_TRUE(logged("ERROR", "ShutService: <runProgram> The user command of <" + std::string(FIRST) +
                                    "> is not run: the owner of the service cannot be checked."));

    // Readable tables at the start are not worth a line.
    watch.clear();
    looks = {std::vector<ServiceConnection>{}};
    watch.tellOwnerCheck();
    EXPECT_EQ(count("checkService"), 1u);
}

TEST_F(OwnerWatchTest, ACommandTheServiceWithheldIsNeverRunAndSaidSo)
{
    ServiceDevice& device = atZero(FIRST, tarvello::withheldCommand());
    device.regressive = countdown(9000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(tick(), IsEmpty());
    }
    const std::string withholds = "ShutService: <onTimer> The service withholds the user command of <" +
                                  std::string(FIRST) +
                                  "> from this agent, which it does not take for an administrator of this computer: "
                                  "at a zero the computer is shut down without running it.";
    EXPECT_EQ(count(withholds), 1u);
    device.regressive = countdown(0);
    EXPECT_THAT(tick(), IsEmpty());
    EXPECT_THAT(tick(), ElementsAre("shutdown now"));
    EXPECT_THAT(commands, IsEmpty());
    EXPECT_TRUE(logged("WARNING", "ShutService: <runProgram> The user command of <" + std::string(FIRST) +
                                      "> is not run: the service withheld it."));
    EXPECT_EQ(count(withholds), 1u);
}

}  // namespace
