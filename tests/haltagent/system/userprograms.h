#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/sandbox.h"
#include "support/started_program.h"

// Programs of other users of this computer run against the service of an
// install directory: copies of the test program, started by the test as
// root, that become the user before they open anything; each writes what it
// saw into a status file of the test's folder, and is stopped with the test
// by its pid.

// The places one user of this computer may hold.
constexpr int PER_USER = 64;

// Churns young answers (youngAnswersChurn on the UPS's detail, each
// connection's life counted from its first answer) on twice the places its
// user may hold, so that a place one of them frees is taken again at once,
// whoever's it was.
class Churn {
public:
    Churn(const sandbox::InstallDir& dir, const std::string& user, std::chrono::milliseconds resetAfter);

    // Connections of the program that the service is answering, as it last
    // said; 0 before it says.
    long answered() const;
    // Connections of the program that the service closed so far.
    long closedByServer() const;
    bool isRunning() { return !fProgram.waitForExit(std::chrono::milliseconds(0)); }

private:
    std::string fStatus;
    sandbox::StartedProgram fProgram;
};

// Opens a new connection to the service every `every` (GET /mon, closed once
// answered, or after 5 s), each of which the service must ask the kernel
// about.
class FreshConnections {
public:
    FreshConnections(const sandbox::InstallDir& dir, const std::string& user, std::chrono::milliseconds every);

    // Connections opened so far, as it last said.
    long opened() const;
    bool isRunning() { return !fProgram.waitForExit(std::chrono::milliseconds(0)); }

private:
    std::string fStatus;
    sandbox::StartedProgram fProgram;
};

// Another user's copy of the service: the install directory `theirs` handed
// to `user` and its service, set to listen on `port` (another install
// directory's, whose agent it is to be found by), run as that user, as any
// user of the computer may run the programs of an install directory.
// Stopped with the test by its pid.
class ServiceOfUser {
public:
    ServiceOfUser(const sandbox::InstallDir& theirs, const std::string& user, uint16_t port);

    bool isRunning() { return !fProgram.waitForExit(std::chrono::milliseconds(0)); }
    // Its wait status.
    int stop() { return fProgram.stop(); }

private:
    sandbox::StartedProgram fProgram;
};

// Holds every lock the user may take on the install directory's log/ folder
// and on the files in it, as they appear (moved aside ones too): an flock of
// each through a read-only descriptor, and a read lock of each file.
class LogLockHolder {
public:
    LogLockHolder(const sandbox::InstallDir& dir, const std::string& user);

    // Locks held so far, the folder's included, as it last said.
    long held() const;
    bool isRunning() { return !fProgram.waitForExit(std::chrono::milliseconds(0)); }

private:
    std::string fStatus;
    sandbox::StartedProgram fProgram;
};

// The agent, started before nobody's and daemon's churn of young answers
// (connections reset `resetAfter` after their first answer), acts once on the zero
// of a manual shutdown's countdown that falls inside the churn;
// `whileChurning` runs once both hold all they may, before the zero.
// Reports through gtest's assertions.
void expectTheAgentActsInsideTwoUsersChurn(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups,
                                           std::chrono::milliseconds resetAfter,
                                           const std::function<void(const Churn& nobody, const Churn& daemon)>&
                                               whileChurning = nullptr);
