#include "userprograms.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/holds.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";
// The churn and the fresh connections outlast every test that runs them.
constexpr std::chrono::seconds RUN_TIME = 150s;
constexpr std::chrono::milliseconds STATUS_EVERY = 100ms;

// The status file, opened as root in the test's folder, then `user` taken:
// its descriptor, or -1.
int becomeUser(const std::string& user, const std::string& statusFile)
{
    const int status = open(statusFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const passwd* account = getpwnam(user.c_str());
    if (status < 0 || !account || setgroups(0, nullptr) != 0 || setgid(account->pw_gid) != 0 ||
        setuid(account->pw_uid) != 0 || getuid() != account->pw_uid)
        return -1;
    return status;
}

// The thread sanitizer's options name its suppressions file in the source
// tree, which another user cannot read when the checkout lies in a folder
// only root may enter: a program the user starts would end at once. So,
// still as root, a copy goes into `folder` and the options name that copy.
// Nothing to do in a build without those options.
void readableSuppressionsIn(const std::filesystem::path& folder)
{
    const char* options = std::getenv("TSAN_OPTIONS");
    if (!options)
        return;
    std::string text = options;
    const std::string key = "suppressions=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return;
    const std::size_t from = at + key.size();
    const std::size_t length = text.find_first_of(": ", from) - from;
    const std::filesystem::path copy = folder / "tsan.supp";
    std::filesystem::copy_file(text.substr(from, length), copy, std::filesystem::copy_options::overwrite_existing);
    text.replace(from, length, copy.string());
    setenv("TSAN_OPTIONS", text.c_str(), 1);
}

bool writeStatus(int status, const std::string& text)
{
    return ftruncate(status, 0) == 0 && pwrite(status, text.data(), text.size(), 0) >= 0;
}

std::vector<long> readStatus(const std::string& path)
{
    std::ifstream status(path);
    std::vector<long> counts;
    for (long count = 0; status >> count;)
        counts.push_back(count);
    return counts;
}

long countAt(const std::string& path, std::size_t index)
{
    const std::vector<long> counts = readStatus(path);
    return index < counts.size() ? counts[index] : 0;
}

// One GET /mon on a new connection to the service, the answer read until
// the service closes or 5 s have passed.
void getOnFreshConnection(uint16_t port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, LOOPBACK, &address.sin_addr);
    const timeval bound{5, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const std::string request = "GET /mon HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        while (read(descriptor, buffer, sizeof buffer) > 0) {
        }
    }
    close(descriptor);
}

}  // namespace

// As the user: churns young answers on loopback and writes into the status
// file every STATUS_EVERY how many of its connections the service is
// answering and how many it has closed (refused, or given to a newcomer) so
// far. Its arguments: user, port, reset time in ms, status file, device path.
TAV_SANDBOX_CHILD(churn_as_user)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    if (words.size() != 5)
        return 2;
    const int status = becomeUser(words[0], words[3]);
    if (status < 0)
        return 3;
    const auto port = static_cast<uint16_t>(std::stoi(words[1]));
    ConnectionFlood::Pipeline youngAnswers = youngAnswersChurn(words[4], std::chrono::milliseconds(std::stoi(words[2])));
    // Each of its connections reaches the service only after the look at
    // its owner, which a loaded or sanitized service may take longer for
    // than a life: counted from the first answer, every life holds a place.
    youngAnswers.lifeFromFirstAnswer = true;
    ConnectionFlood churn(ConnectionFlood::localSocket, youngAnswers, {LOOPBACK}, LOOPBACK, port, 2 * PER_USER,
                          RUN_TIME);
    const auto end = std::chrono::steady_clock::now() + RUN_TIME;
    while (std::chrono::steady_clock::now() < end) {
        if (!writeStatus(status, std::to_string(churn.answered()) + " " + std::to_string(churn.closedByServer()) + "\n"))
            return 4;
        std::this_thread::sleep_for(STATUS_EVERY);
    }
    return 0;
}

// As the user: a new connection every so often, each on a thread of its
// own so that a slow answer never delays the next; writes how many it
// opened into the status file. Its arguments: user, port, period in ms,
// status file.
TAV_SANDBOX_CHILD(fresh_connections_as_user)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    if (words.size() != 4)
        return 2;
    const int status = becomeUser(words[0], words[3]);
    if (status < 0)
        return 3;
    const auto port = static_cast<uint16_t>(std::stoi(words[1]));
    const std::chrono::milliseconds every(std::stoi(words[2]));
    const auto end = std::chrono::steady_clock::now() + RUN_TIME;
    long opened = 0;
    for (auto next = std::chrono::steady_clock::now(); next < end; next += every) {
        std::this_thread::sleep_until(next);
        std::thread([port] { getOnFreshConnection(port); }).detach();
        if (!writeStatus(status, std::to_string(++opened) + "\n"))
            return 4;
    }
    return 0;
}

// As the user: the service program of an install directory, in the
// foreground. Its arguments: user, status file (unused but for becoming the
// user), the program.
TAV_SANDBOX_CHILD(service_as_user)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    if (words.size() != 3)
        return 2;
    std::string program = words[2];
    try {
        readableSuppressionsIn(std::filesystem::path(program).parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        return 6;
    }
    if (becomeUser(words[0], words[1]) < 0)
        return 3;
    std::string foreground = "--nodaemon";
    char* const argv[] = {program.data(), foreground.data(), nullptr};
    execv(program.c_str(), argv);
    return 5;
}

namespace {

// The install directory and everything in it owned by `user`.
void handTo(const sandbox::InstallDir& dir, const std::string& user)
{
    const passwd* account = getpwnam(user.c_str());
    if (!account)
        throw std::runtime_error("no user " + user);
    const auto hand = [&](const std::filesystem::path& path) {
        if (lchown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + path.string() + " to " + user);
    };
    hand(dir.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        hand(entry.path());
}

// Readies `theirs` for `user`'s service on `port`: the words of the child
// that runs it.
std::vector<std::string> serviceOfUserWords(const sandbox::InstallDir& theirs, const std::string& user,
                                            uint16_t port)
{
    sandbox::setIniValue(theirs.file("conf/telva.conf"), "tcp.port", std::to_string(port));
    handTo(theirs, user);
    return {sandbox::childOption("service_as_user"), user, theirs.file(user + ".status"), theirs.file("tavsvc")};
}

}  // namespace

ServiceOfUser::ServiceOfUser(const sandbox::InstallDir& theirs, const std::string& user, uint16_t port)
    : fProgram("/proc/self/exe", serviceOfUserWords(theirs, user, port), theirs.file("log/tavsvc.out"))
{
}

// As the user: takes every lock it can on the log folder and its files,
// looking again every STATUS_EVERY, and writes into the status file how
// many it holds. Its arguments: user, log folder, status file.
TAV_SANDBOX_CHILD(hold_log_locks_as_user)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    if (words.size() != 3)
        return 2;
    const int status = becomeUser(words[0], words[2]);
    if (status < 0)
        return 3;
    const std::string folder = words[1];
    std::map<std::string, int> held;
    const auto end = std::chrono::steady_clock::now() + RUN_TIME;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::string> paths{folder};
        if (DIR* listing = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    paths.push_back(folder + "/" + name);
            }
            closedir(listing);
        }
        for (const std::string& path : paths) {
            if (held.count(path) != 0)
                continue;
            const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (descriptor < 0)
                continue;
            struct flock range {};
            range.l_type = F_RDLCK;
            range.l_whence = SEEK_SET;
            fcntl(descriptor, F_SETLK, &range);
            if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
                held[path] = descriptor;
            else
                close(descriptor);
        }
        if (!writeStatus(status, std::to_string(held.size()) + "\n"))
            return 4;
        std::this_thread::sleep_for(STATUS_EVERY);
    }
    return 0;
}

Churn::Churn(const sandbox::InstallDir& dir, const std::string& user, std::chrono::milliseconds resetAfter)
    : fStatus(dir.file(user + ".churn")),
      fProgram("/proc/self/exe",
               {sandbox::childOption("churn_as_user"), user, std::to_string(dir.port()),
                std::to_string(resetAfter.count()), fStatus, std::string("/mon/1.1/device/") + MAIN_ROAD_UPS},
               dir.file("log/churn-" + user + ".out"))
{
}

long Churn::answered() const { return countAt(fStatus, 0); }

long Churn::closedByServer() const { return countAt(fStatus, 1); }

FreshConnections::FreshConnections(const sandbox::InstallDir& dir, const std::string& user,
                                   std::chrono::milliseconds every)
    : fStatus(dir.file(user + ".fresh")),
      fProgram("/proc/self/exe",
               {sandbox::childOption("fresh_connections_as_user"), user, std::to_string(dir.port()),
                std::to_string(every.count()), fStatus},
               dir.file("log/fresh-" + user + ".out"))
{
}

long FreshConnections::opened() const { return countAt(fStatus, 0); }

LogLockHolder::LogLockHolder(const sandbox::InstallDir& dir, const std::string& user)
    : fStatus(dir.file(user + ".loglocks")),
      fProgram("/proc/self/exe", {sandbox::childOption("hold_log_locks_as_user"), user, dir.file("log"), fStatus},
               dir.file("loglocks-" + user + ".out"))
{
}

long LogLockHolder::held() const { return countAt(fStatus, 0); }

void expectTheAgentActsInsideTwoUsersChurn(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups,
                                           std::chrono::milliseconds resetAfter,
                                           const std::function<void(const Churn&, const Churn&)>& whileChurning)
{
    // Long enough for the churn to fill this computer's places before the zero.
    constexpr int COUNTDOWN_SECONDS = 30;
    sandbox::Program agent(dir, "haltsvc");
    ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, COUNTDOWN_SECONDS));
    const auto ordered = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.isRunning()) << agent.output();

    Churn nobody(dir, "nobody", resetAfter);
    Churn daemon(dir, "daemon", resetAfter);
    // Both hold all they may: the service has closed connections of each
    // (refused them, or given their places to newcomers of their own).
    const auto holding = [&] { return nobody.closedByServer() > 0 && daemon.closedByServer() > 0; };
    ASSERT_TRUE(waitUntil(holding, 30s)) << "the service closed " << nobody.closedByServer()
                                         << " connections of nobody and " << daemon.closedByServer() << " of daemon";
    ASSERT_LT(std::chrono::steady_clock::now() - ordered, std::chrono::seconds(COUNTDOWN_SECONDS))
        << "the churn held its places after the countdown's zero";
    if (whileChurning)
        whileChurning(nobody, daemon);

    expectTheAgentActsOnceOnItsOwn(dir, ups, std::chrono::seconds(COUNTDOWN_SECONDS) + 30s);
    EXPECT_TRUE(nobody.isRunning() && daemon.isRunning()) << "the churn ended before the agent acted";
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}
