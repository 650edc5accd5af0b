// tavsvc end to end: started under a low limit of open files, as a unit's
// LimitNOFILE= sets it, the service raises its soft limit to the hard one,
// and says so when that leaves fewer than its connections may hold.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qel/net/httpserver.h"
#include "service/descriptorlimit.h"
#include "support/file_text.h"
#include "support/sandbox.h"
#include "support/started_program.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// The soft and hard limits of open files of a running process, as
// /proc/<pid>/limits shows them.
std::string openFilesLimits(pid_t pid)
{
    std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line.substr(sizeof "Max open files" - 1));
            std::string soft, hard;
            words >> soft >> hard;
            return soft + ":" + hard;
        }
    }
    return "";
}

TEST(TavsvcDescriptors, TheSoftLimitRisesToTheHardOneAndTooLowAHardLimitIsTold)
{
    const std::size_t needed =
        qel::HttpServer::connectionDescriptors() + tarvello::DescriptorLimit::OWN_FILES;
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    struct Case {
        rlim_t hard;
        bool told;
    } cases[] = {{300, true}, {needed + 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hard);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < c.hard) {
            std::cout << "skipped a hard limit of " << c.hard << ": this process's is " << own.rlim_max << std::endl;
            continue;
        }
        sandbox::InstallDir dir;
        sandbox::SimulatedUps ups(dir);
        ups.write({sandbox::SimulatedUps::device("UPS0000001")});
        const std::string limits = "256:" + std::to_string(c.hard);
        sandbox::StartedProgram service("/usr/bin/prlimit", {"--nofile=" + limits, "--", dir.file("tavsvc"), "--nodaemon"},
                                        dir.file("log/tavsvc.out"));
        const auto log = [&] { return readFile(dir.file("log/tavsvc.log")); };
        ASSERT_TRUE(waitUntil([&] { return log().find("started, serving port ") != std::string::npos; }, 30s))
            << log() << readFile(dir.file("log/tavsvc.out"));

        EXPECT_EQ(openFilesLimits(service.pid()), std::to_string(c.hard) + ":" + std::to_string(c.hard));
        const std::string told = "The limit of open files is " + std::to_string(c.hard) + ", fewer than the " +
                                 std::to_string(needed);
        EXPECT_EQ(log().find(told) != std::string::npos, c.told) << log();
        EXPECT_EQ(log().find("The limit of open files"), log().rfind("The limit of open files")) << "once";
    }
}

}  // namespace
