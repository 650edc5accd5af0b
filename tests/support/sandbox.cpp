/*
 * Stages and runs the end-to-end sandbox. InstallDir runs `cmake --install` of the build tree into
 * a temporary directory and rewrites both configuration files to one randomly picked free loopback
 * port. SimulatedUps reads and writes the simulator's state and journal files there, and Program
 * spawns a program from that directory with its output captured under log/. waitForService polls
 * the service's /mon on that port while the Program still runs. Child programs are functions
 * registered by name at load time: runChild copies this executable into the install directory and
 * starts it with the child option, and runChildIfAsked, called first in main, spots that option
 * and runs the body.
 */
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "qel/system.h"

// The process environment, inherited by every spawned program unless a given variable replaces it.
extern char** environ;

namespace sandbox {

namespace {

namespace fs = std::filesystem;

// Followed directly by the registered name, as one word: "--tav-sandbox-child=" plus "probe".
const char* const CHILD_OPTION = "--tav-sandbox-child=";

std::map<std::string, ChildBody>& children()
{
    // A function-local static, so registerChild calls made by static initializers in other files
    // find the map constructed, whatever order they run in.
    static std::map<std::string, ChildBody> registered;
    return registered;
}

std::vector<std::string>& givenChildArguments()
{
    // Filled by runChildIfAsked before a child's body runs; stays empty in the test process
    // itself.
    static std::vector<std::string> given;
    return given;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("sandbox: cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    // Writing beside the target and renaming over it means a reader sees either the old or the
    // whole new content; the mode is set before the rename so the file never shows up with another
    // mode.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("sandbox: cannot write " + temporary);
    }
    if (chmod(temporary.c_str(), mode) != 0)
        throw std::runtime_error("sandbox: cannot set the mode of " + temporary);
    fs::rename(temporary, path);
}

void stage(const std::string& path)
{
    qel::ProcessLimits limits;
    // The install gets two minutes; any start error or nonzero wait status, a signal included,
    // throws with the tool's output attached.
    limits.timeout = std::chrono::seconds(120);
    const qel::ProcessResult installed =
        qel::runProcess({TAV_CMAKE_COMMAND, "--install", TAV_BUILD_DIR, "--prefix", path}, limits);
    if (installed.error != 0 || installed.status != 0)
        throw std::runtime_error("sandbox: cmake --install of " + std::string(TAV_BUILD_DIR) +
                                 " failed (build the whole tree first): error " + std::to_string(installed.error) +
                                 ", status " + std::to_string(installed.status) + "\n" + installed.output);
    // path ends with '/', so this makes <path>log.
    fs::create_directories(path + "log");
}

}  // namespace

void setIniValue(const std::string& path, const std::string& key, const std::string& value)
{
    std::istringstream in(readText(path));
    std::string edited;
    for (std::string line; std::getline(in, line);) {
        // Matching needs the key at the very start followed by '=', so "tcp.port" matches
        // "tcp.port=1" but not "tcp.portx=1" or " tcp.port = 1". Every line is rejoined with "\n",
        // so a last line without one gains it.
        if (line.rfind(key + "=", 0) == 0)
            line = key + "=" + value;
        edited += line + "\n";
    }
    writeFile(path, edited, 0644);
}

namespace {

struct PortRange {
    int first;
    int last;
};

// The ports the kernel never hands out by itself: the larger stretch below
// or above its range for outgoing connections.
PortRange portsOutsideEphemeralRange()
{
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const PortRange below{10000, low - 1};
    const PortRange above{high + 1, 65535};
    // With the common range 32768–60999, below is 10000–32767 (22767 wide) and above is
    // 61000–65535 (4535 wide), so below wins; a tie also picks below.
    return below.last - below.first >= above.last - above.first ? below : above;
}

bool loopbackPortIsFree(uint16_t port)
{
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        throw std::runtime_error("sandbox: no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A bind that succeeds proves the port free only at this moment; the socket is closed again,
    // and the program under test binds it later.
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return bound;
}

}  // namespace

uint16_t freeLoopbackPort()
{
    // A port the kernel chose for a bind to port 0 lies in its ephemeral
    // range, which it also hands to every outgoing connection on the
    // machine: some client's connect could take it before the program under
    // test binds it. Outside that range only an explicit bind takes a port,
    // and the random pick keeps parallel tests apart.
    const PortRange range = portsOutsideEphemeralRange();
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> candidate(range.first, range.last);
    // Up to 1000 independent draws, which may repeat; running out throws.
    for (int tries = 0; tries < 1000; ++tries) {
        const auto port = static_cast<uint16_t>(candidate(pick));
        if (loopbackPortIsFree(port))
            return port;
    }
    throw std::runtime_error("sandbox: no free loopback port");
}

InstallDir::InstallDir() : InstallDir(QDir::tempPath().toStdString()) {}

InstallDir::InstallDir(const std::string& parent)
    : fDir(QString::fromStdString(parent + "/tavsvc-XXXXXX")), fPort(freeLoopbackPort())
{
    if (!fDir.isValid())
        throw std::runtime_error("sandbox: no temporary directory");
    // The trailing '/' is what file() and stage() rely on when they append names directly.
    fPath = fDir.path().toStdString() + "/";
    stage(fPath);
    setIniValue(file("conf/telva.conf"), "tcp.port", std::to_string(fPort));
    setIniValue(file("conf/client.conf"), "web.port", std::to_string(fPort));
}

InstallDir::~InstallDir()
{
    if (testing::Test::HasFailure()) {
        // Turning off auto-removal keeps the directory after QTemporaryDir is destroyed.
        fDir.setAutoRemove(false);
        std::cerr << "sandbox: kept " << fPath << " for the failed test\n";
    }
}

SimulatedUps::SimulatedUps(const InstallDir& dir) : SimulatedUps(dir.path()) {}

SimulatedUps::SimulatedUps(const std::string& path)
    : fStatePath(path + "simulator/devices.json"), fJournalPath(path + "simulator/journal.jsonl")
{
}

std::string SimulatedUps::device(const std::string& id, const std::string& status, const std::string& vars, int family,
                                 int model)
{
    // Pieces are pasted unescaped, so `id` must hold no quote. device("u1") gives {"id": "u1",
    // "family": 1, "model": 1, "status": {"connected": 1}, "vars": {"vInput": 127.0, "cBattery":
    // 100}}.
    return R"({"id": ")" + id + R"(", "family": )" + std::to_string(family) + R"(, "model": )" + std::to_string(model) +
           R"(, "status": {)" + status + R"(}, "vars": {)" + vars + "}}";
}

void SimulatedUps::write(const std::vector<std::string>& devices, const std::string& more) const
{
    std::string list;
    for (const std::string& device : devices)
        list += (list.empty() ? "" : ", ") + device;
    // `more` is pasted after the array as is, so it needs a leading comma: more ", \"unplugged\":
    // 1" gives {"devices": [...], "unplugged": 1}.
    writeText(R"({"devices": [)" + list + "]" + more + "}");
}

void SimulatedUps::writeText(const std::string& state) const
{
    // The driver takes the file only when nobody else may write it.
    writeFile(fStatePath, state, 0644);
}

std::vector<QJsonObject> SimulatedUps::journal() const
{
    std::vector<QJsonObject> entries;
    std::ifstream in(fJournalPath);
    // A missing journal gives no entries; a line that is not a JSON object yields an empty object
    // in its place.
    for (std::string line; std::getline(in, line);)
        entries.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return entries;
}

Program::Program(const InstallDir& dir, const std::string& name, const std::vector<std::string>& arguments)
    : Program(dir, name, arguments, {})
{
}

Program::Program(const InstallDir& dir, const std::string& name, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment)
    : fName(name), fOutputPath(dir.file("log/" + name + ".out"))
{
    std::vector<std::string> variables = environment;
    // Given entries come first. An inherited variable is dropped when a given entry starts with
    // its name plus '=', so "TZ=UTC" drops the inherited TZ but not TZDIR.
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        const std::string key = text.substr(0, text.find('=') + 1);
        const auto replaced = std::find_if(environment.begin(), environment.end(),
                                           [&](const std::string& given) { return given.rfind(key, 0) == 0; });
        if (replaced == environment.end())
            variables.push_back(text);
    }
    // envp and argv point into `variables` and `texts`, which live until the constructor returns,
    // past posix_spawn.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string path = dir.file(name);
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: stdin from /dev/null, stdout appended to the log
    // (created 0600), stderr duplicated onto it, then a chdir into the install directory.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, fOutputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    const int error = posix_spawn(&fPid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // Resetting the pid keeps wait(), stop() and the destructor from touching any process.
        fPid = -1;
        throw std::runtime_error("sandbox: cannot start " + path + ": " + std::strerror(error));
    }
}

Program::~Program()
{
    // SIGKILL is sent only when ten seconds after SIGTERM gave no status.
    if (isRunning() && !stop(SIGTERM, std::chrono::seconds(10)))
        stop(SIGKILL, std::chrono::seconds(10));
    if (testing::Test::HasFailure())
        std::cerr << "sandbox: output of " << fName << " in " << fOutputPath << "\n";
}

bool Program::isRunning()
{
    // A zero limit makes wait() try waitpid once without blocking.
    return !wait(std::chrono::milliseconds(0));
}

std::optional<int> Program::wait(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Once a status is cached, later calls return it without calling waitpid. A waitpid error
    // other than EINTR is cached as -1 and also ends the loop; otherwise it polls every 10 ms
    // until `limit`.
    while (!fStatus && fPid > 0) {
        int status = 0;
        const pid_t ended = waitpid(fPid, &status, WNOHANG);
        if (ended == fPid || (ended < 0 && errno != EINTR)) {
            fStatus = ended == fPid ? status : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fStatus;
}

std::optional<int> Program::stop(int signal, std::chrono::milliseconds limit)
{
    // Only a child not yet reaped: its pid cannot belong to anyone else.
    if (!fStatus && fPid > 0)
        kill(fPid, signal);
    return wait(limit);
}

std::string Program::output() const
{
    try {
        return readText(fOutputPath);
    } catch (const std::runtime_error&) {
        return std::string();
    }
}

namespace {

// Whether GET /mon on the loopback port answers 200, each step bounded.
bool answersMon(uint16_t port)
{
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    timeval limit{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string answer;
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /mon HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[64];
            // "HTTP/1.1 200" is exactly 12 characters, so reading stops once that many have
            // arrived or the peer closes.
            for (ssize_t got; answer.size() < 12 && (got = recv(sock, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<size_t>(got));
        }
    }
    close(sock);
    return answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0;
}

}  // namespace

std::vector<std::string> socketDiagnostics(SocketDiagnostics behaviour)
{
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // NoNetlink is the remaining case and maps to "nonetlink".
    const char* mode = behaviour == SocketDiagnostics::Slow     ? "slow"
                       : behaviour == SocketDiagnostics::Absent ? "absent"
                                                                : "nonetlink";
    return {std::string("LD_PRELOAD=") + TAV_SOCK_DIAG_STANDIN, std::string("TAV_SOCK_DIAG=") + mode,
            // Its runtime must otherwise be the first library loaded.
            std::string("ASAN_OPTIONS=") + (asanOptions ? std::string(asanOptions) + ":" : "") +
                "verify_asan_link_order=0"};
}

bool waitForService(const InstallDir& dir, Program& service, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The process is checked before each probe, so a service that exits ends the wait at once. The
    // deadline is checked only after a probe, so a running service gets at least one probe; probes
    // repeat every 50 ms.
    while (service.isRunning()) {
        if (answersMon(dir.port()))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string sqlite(const std::string& database, const std::string& statement)
{
    const std::string tool = qel::systemProgramPath("sqlite3");
    if (tool.empty())
        throw std::runtime_error("sandbox: the sqlite3 tool is missing (Debian package sqlite3)");
    qel::ProcessLimits limits;
    limits.timeout = std::chrono::seconds(30);
    // -bail stops at the first error and ".timeout 5000" waits up to 5 s on a locked database; the
    // exit status is ignored and only the printed output is returned.
    const qel::ProcessResult result =
        qel::runProcess({tool, "-bail", "-cmd", ".timeout 5000", database, statement}, limits);
    return result.output;
}

qel::ProcessResult runChild(const InstallDir& dir, const std::string& name, std::chrono::milliseconds limit)
{
    if (children().count(name) == 0)
        throw std::logic_error("sandbox: no child named " + name);
    // A copy, never a link: the install directory is found from the
    // program's resolved path.
    const std::string copy = dir.file("sandbox-child");
    // Overwriting lets several runChild calls on one directory reuse the same file.
    fs::copy_file(qel::System::getExeFileName(), copy, fs::copy_options::overwrite_existing);
    qel::ProcessLimits limits;
    limits.timeout = limit;
    return qel::runProcess({copy, CHILD_OPTION + name}, limits);
}

bool registerChild(const char* name, ChildBody body)
{
    // A name registered twice keeps its first body, and the second call gives false.
    return children().emplace(name, body).second;
}

std::string childOption(const std::string& name) { return CHILD_OPTION + name; }

const std::vector<std::string>& childArguments() { return givenChildArguments(); }

bool runChildIfAsked(int argc, char** argv, int& exitCode)
{
    const std::string option = CHILD_OPTION;
    // The first argument with the prefix wins. An unknown name still counts as asked, with exit
    // code 2. Without the option, exitCode is left untouched and false is returned.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(option, 0) != 0)
            continue;
        // The runner keeps only standard output: sanitizer reports and
        // failures written to the error output go there too.
        dup2(STDOUT_FILENO, STDERR_FILENO);
        // Only the words after the option become the child's arguments.
        givenChildArguments().assign(argv + i + 1, argv + argc);
        const auto child = children().find(arg.substr(option.size()));
        if (child == children().end()) {
            std::cout << "sandbox: no child named " << arg.substr(option.size()) << std::endl;
            exitCode = 2;
        } else {
            exitCode = child->second();
        }
        return true;
    }
    return false;
}

}  // namespace sandbox
