#pragma once

#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel/process_unix.h"

// The one sandbox of the end-to-end tests: an install directory staged from
// this build tree, the simulated UPS inside it, and programs started from it.
// Everything lies below one temporary directory; nothing touches the
// machine's own configuration, lock files or fixed ports.
namespace sandbox {

// A TCP port on the loopback address that nobody listens on right now.
uint16_t freeLoopbackPort();

// Sets `key` to `value` in every group of an INI file that has it, leaving
// the rest of the file as a person wrote it; the file is replaced
// atomically, readable by all and writable by its owner only.
void setIniValue(const std::string& path, const std::string& key, const std::string& value);

// `cmake --install` of this build tree into a new temporary directory: the
// libraries and programs, the shipped conf/ and simulator/ folders, a free
// loopback port for the service in conf/telva.conf and conf/client.conf,
// and an empty log/. Removed at the end, unless the running test failed:
// then it is kept and its path printed, for the logs and files in it.
class InstallDir {
public:
    InstallDir();
    // Below `parent` (with or without a trailing '/'), such as a file system
    // of the test's own.
    explicit InstallDir(const std::string& parent);
    InstallDir(const InstallDir&) = delete;
    InstallDir& operator=(const InstallDir&) = delete;
    ~InstallDir();

    // With a trailing '/'.
    const std::string& path() const { return fPath; }
    std::string file(const std::string& relative) const { return fPath + relative; }
    // The service's port in both configuration files.
    uint16_t port() const { return fPort; }

private:
    QTemporaryDir fDir;
    std::string fPath;
    uint16_t fPort;
};

// The simulated UPS devices of an install directory: the state file the
// driver reads on every call, written atomically as an editor saves it, and
// the journal of the commands the devices received.
class SimulatedUps {
public:
    explicit SimulatedUps(const InstallDir& dir);
    // The devices of the install directory at `path` (with a trailing '/'),
    // as a child program run from there finds them.
    explicit SimulatedUps(const std::string& path);

    // One device in the state file's form; `status` and `vars` are the
    // members of those objects.
    static std::string device(const std::string& id, const std::string& status = R"("connected": 1)",
                              const std::string& vars = R"("vInput": 127.0, "cBattery": 100)", int family = 1,
                              int model = 1);
    // `more` adds members after "devices", such as "unplugged".
    void write(const std::vector<std::string>& devices, const std::string& more = "") const;
    void writeText(const std::string& state) const;
    // The journal's entries, oldest first.
    std::vector<QJsonObject> journal() const;

private:
    std::string fStatePath;
    std::string fJournalPath;
};

// A program of the install directory, started by the test in the background
// from that directory (by default as "<name> --nodaemon"). Its output and error
// output go to log/<name>.out there, kept with the directory when the test
// fails. The destructor stops it by its own pid: SIGTERM, a bounded wait, then
// SIGKILL; nothing else is ever signalled.
class Program {
public:
    Program(const InstallDir& dir, const std::string& name, const std::vector<std::string>& arguments = {"--nodaemon"});
    // With this process's environment and `environment` ("NAME=value"; a
    // name given there replaces this process's).
    Program(const InstallDir& dir, const std::string& name, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    pid_t pid() const { return fPid; }
    bool isRunning();
    // Waits up to `limit` for the program to end; its wait status, or nothing
    // while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Sends the signal, then waits as wait() does.
    std::optional<int> stop(int signal, std::chrono::milliseconds limit);
    std::string output() const;

private:
    std::string fName;
    std::string fOutputPath;
    pid_t fPid = -1;
    std::optional<int> fStatus;
};

// How the kernel's socket diagnostics, which the service asks who owns a
// local connection, behave for a program started with the environment
// socketDiagnostics() gives: each send on such a socket waits 3 s first
// (an old kernel while another user dumps its socket table), or the socket
// cannot be opened (a sandbox without the diagnostics), or no netlink socket
// at all, the routing one included, can be (a unit without AF_NETLINK).
enum class SocketDiagnostics { Slow, Absent, NoNetlink };
// The environment that preloads the stand-in doing it, for Program; the
// AddressSanitizer build is told the stand-in comes before its runtime.
std::vector<std::string> socketDiagnostics(SocketDiagnostics behaviour);

// Whether the service of the install directory answers GET /mon with 200
// within `limit`; false as soon as the program has ended. A start takes a
// second or two, longer on a loaded machine; the bound is wide.
bool waitForService(const InstallDir& dir, Program& service,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs one statement with the sqlite3 tool on a database file and gives what
// it printed; a database it cannot read gives nothing.
std::string sqlite(const std::string& database, const std::string& statement);

// Runs a copy of this test program from the install directory, the way a
// person's program runs from its own folder: the copy runs the child
// registered under `name` (TAV_SANDBOX_CHILD) and exits with its result.
// Bounded by `limit`; the result holds the child's output and error output.
qel::ProcessResult runChild(const InstallDir& dir, const std::string& name,
                            std::chrono::milliseconds limit = std::chrono::seconds(60));

using ChildBody = int (*)();
bool registerChild(const char* name, ChildBody body);
// The word that makes a copy of this program (or the program itself,
// started by the test in the background) run the child registered under
// `name`, with the words after it as the child's arguments.
std::string childOption(const std::string& name);
// In a child, the words that followed its option.
const std::vector<std::string>& childArguments();

// Called by the test main before anything else: when the command line names
// a child, runs it and gives its exit code.
bool runChildIfAsked(int argc, char** argv, int& exitCode);

}  // namespace sandbox

// The body of a child program, run in a copy of the test program by
// sandbox::runChild; it reports through its exit code and output.
#define TAV_SANDBOX_CHILD(name)                                        \
    static int sandboxChild_##name();                                  \
    [[maybe_unused]] static const bool sandboxChildRegistered_##name = \
        ::sandbox::registerChild(#name, &sandboxChild_##name);         \
    static int sandboxChild_##name()
