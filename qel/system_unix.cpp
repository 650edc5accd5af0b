#include "qel/system_unix.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/string.h"
#include "qel/system.h"

extern char** environ;

namespace qel {

namespace {

// Surrounding characters dropped from names read from commands and files.
constexpr const char* kNameSurround = " '\"\t\n\r";
constexpr const char* kPowerState = "/sys/power/state";

std::string unSurroundName(const std::string& text)
{
    return String::unSurround(text, kNameSurround, true);
}

// A bare command name is looked up in the system's own directories only: the
// caller's PATH never decides which program a daemon running as root starts.
std::string commandPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string candidate = std::string(dir) + '/' + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Starts argv; with outputFd >= 0 its output goes there and its input and
// error output to the null device. Returns 0 or the error number.
int spawnCommand(const std::vector<std::string>& argv, int outputFd, pid_t& pid)
{
    const std::string path = argv.empty() ? std::string() : commandPath(argv.front());
    if (path.empty()) {
        return ENOENT;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The raw wait status, or -1 with errno set.
int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

class RealSystemAccess final : public SystemAccess {
public:
    int run(const std::vector<std::string>& argv) override
    {
        pid_t pid = 0;
        if (const int error = spawnCommand(argv, -1, pid)) {
            errno = error;
            return -1;
        }
        return waitForExit(pid);
    }

    bool readFirstLine(const std::vector<std::string>& argv, std::string& line) override
    {
        line.clear();
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return false;
        }
        pid_t pid = 0;
        const int error = spawnCommand(argv, pipeFds[1], pid);
        close(pipeFds[1]);
        if (error) {
            close(pipeFds[0]);
            return false;
        }
        char buffer[1023];
        size_t size = 0;
        bool printed = false;
        while (size < sizeof buffer) {
            const ssize_t count = read(pipeFds[0], buffer + size, sizeof buffer - size);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            printed = true;
            const char* lineFeed = static_cast<const char*>(memchr(buffer + size, '\n', count));
            size += count;
            if (lineFeed) {
                size = lineFeed - buffer;
                break;
            }
        }
        // Closing first lets a talkative command end on a broken pipe.
        close(pipeFds[0]);
        waitForExit(pid);
        line.assign(buffer, size);
        return printed;
    }

    int kernelNames(struct utsname& names) override { return uname(&names); }

    std::string rootPath() const override { return {}; }
};

RealSystemAccess gRealAccess;
std::atomic<SystemAccess*> gAccess{&gRealAccess};

std::string readLink(const std::string& path)
{
    char buffer[4097] = {};
    const ssize_t size = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return size > 0 ? std::string(buffer, size) : std::string();
}

std::string withCurDir(const std::string& path)
{
    return !path.empty() && path.front() == '/' ? path : File::getCurDir() + path;
}

std::string canonical(const std::string& path)
{
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    return resolved ? std::string(resolved.get()) : path;
}

// Release files in the order they are tried, with what opening one adds in
// front of the name.
struct ReleaseFile {
    const char* path;
    const char* prefix;
};
const ReleaseFile kReleaseFiles[] = {
    {"/etc/issue", ""},
    {"/etc/debian_version", "Debian GNU/Linux "},
    {"/etc/slackware-version", ""},
    {"/etc/redhat_version", "RedHat Linux "},
    {"/etc/redhat-release", ""},
    {"/etc/mandrake-release", ""},
    {"/etc/conectiva-release", ""},
    {"/etc/gentoo-release", ""},
    {"/etc/SuSE-release", ""},
    {"/etc/fedora-release", ""},
    {"/etc/yellowdog-release", ""},
    {"/etc/sun-release", ""},
    {"/etc/distrib-release", ""},
    {"/etc/release", ""},
    {"/etc/UnitedLinux-release", ""},
    {"/etc/lsb-release", ""},
};

std::string releaseFileName(const std::string& root)
{
    std::string name;
    for (const ReleaseFile& file : kReleaseFiles) {
        std::ifstream in(root + file.path);
        if (!in) {
            continue;
        }
        name += file.prefix;
        std::string line;
        std::getline(in, line);
        line = unSurroundName(line);
        if (!line.empty()) {
            name += line;
            break;
        }
    }
    return name;
}

std::string fullSystemName(SystemAccess& access, const struct utsname& names)
{
    std::string line;
    access.readFirstLine({"lsb_release", "-ds"}, line);
    std::string name = unSurroundName(line);
    if (name.empty()) {
        name = releaseFileName(access.rootPath());
    }
    if (name.empty()) {
        name = std::string(names.sysname) + ' ' + unSurroundName(names.release);
    }
    return name;
}

int32_t getSysPlatform(SystemAccess& access, const std::string& fullName)
{
    static const struct {
        const char* word;
        int32_t platform;
    } kNameWords[] = {
        {"DEBIAN", PLATFORM_DEBIAN},
        {"REDHAT", PLATFORM_REDHAT},
        {"SLACKWARE", PLATFORM_SLACKWARE},
        {"GENTOO", PLATFORM_GENTOO},
    };
    const std::string upper = String::toUpper(fullName);
    for (const auto& entry : kNameWords) {
        if (upper.find(entry.word) != std::string::npos) {
            return entry.platform;
        }
    }
    // The first package tool that answers names the family.
    static const struct {
        std::vector<std::string> argv;
        int32_t platform;
    } kPackageProbes[] = {
        {{"emerge", "--version"}, PLATFORM_GENTOO},
        {{"installpkg"}, PLATFORM_SLACKWARE},
        {{"dpkg", "--version"}, PLATFORM_DEBIAN},
        {{"rpm", "--version"}, PLATFORM_REDHAT},
    };
    for (const auto& probe : kPackageProbes) {
        std::string line;
        if (access.readFirstLine(probe.argv, line)) {
            return probe.platform;
        }
    }
    return PLATFORM_LINUX;
}

int32_t getSysArch(const std::string& machine)
{
    static const struct {
        const char* name;
        int32_t arch;
    } kMachines[] = {
        {"i386", ARCH_X86},     {"i486", ARCH_X86},       {"i586", ARCH_X86},       {"i686", ARCH_X86},
        {"x86", ARCH_X86},      {"i86pc", ARCH_X86},      {"x86_64", ARCH_AMD64},   {"x64", ARCH_AMD64},
        {"amd_64", ARCH_AMD64}, {"amd64", ARCH_AMD64},    {"em64", ARCH_AMD64},     {"em_64", ARCH_AMD64},
        {"ia64", ARCH_IA64},    {"ia_64", ARCH_IA64},     {"sun4c", ARCH_SPARC},    {"sun4d", ARCH_SPARC},
        {"sun4m", ARCH_SPARC},  {"sparc", ARCH_SPARC},    {"sun4u", ARCH_SPARC64},  {"ip30", ARCH_MIPS},
        {"ip27", ARCH_MIPS},    {"ip32", ARCH_MIPS},      {"r4", ARCH_MIPS},        {"r8", ARCH_MIPS},
        {"r10", ARCH_MIPS},     {"mips", ARCH_MIPS},      {"alpha", ARCH_ALPHA},    {"ppc", ARCH_PPC},
        {"ppc64", ARCH_PPC},    {"arm", ARCH_ARM},        {"armv5te", ARCH_ARM},    {"armv5tel", ARCH_ARM},
        {"armv5teb", ARCH_ARM}, {"armv6", ARCH_ARM},      {"armv6l", ARCH_ARM},     {"armv6b", ARCH_ARM},
        {"armv7", ARCH_ARM},    {"armv7l", ARCH_ARM},     {"armv7b", ARCH_ARM},     {"armv8", ARCH_ARM64},
        {"armv8l", ARCH_ARM64}, {"armv8b", ARCH_ARM64},   {"arm64", ARCH_ARM64},    {"aarch64", ARCH_ARM64},
    };
    const std::string name = String::toLower(unSurroundName(machine));
    for (const auto& entry : kMachines) {
        if (name == entry.name) {
            return entry.arch;
        }
    }
    return ARCH_UNKNOWN;
}

bool is64BitArch(int32_t arch)
{
    return arch == ARCH_AMD64 || arch == ARCH_IA64 || arch == ARCH_SPARC64 || arch == ARCH_ARM64;
}

[[noreturn]] void throwPowerStateError(const char* what, int error)
{
    throw FileNotOpenException(std::string("Error ") + what + " <" + kPowerState +
                               ">: " + System::getOSErrorMessage(error));
}

int openPowerState(int flags)
{
    const int fd = open((systemAccess().rootPath() + kPowerState).c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throwPowerStateError("opening", error);
    }
    return fd;
}

// Runs a power command and waits for its verdict; `shown` is the command as
// the messages name it.
void runPowerCommand(const char* action, const char* shown, const std::vector<std::string>& argv)
{
    const int status = systemAccess().run(argv);
    if (status < 0) {
        const int error = errno;
        throw SystemException(std::string(action) + " invocation error <" + shown +
                              ">: " + System::getOSErrorMessage(error));
    }
    if (status != 0) {
        throw SystemException(std::string(action) + " invocation error <" + shown +
                              ">. Code: " + std::to_string(status));
    }
}

}  // namespace

SystemAccess::~SystemAccess() = default;

SystemAccess& systemAccess()
{
    return *gAccess.load();
}

void setSystemAccess(SystemAccess* access)
{
    gAccess.store(access ? access : &gRealAccess);
}

unsigned long System::getOSLastError()
{
    return static_cast<unsigned long>(errno);
}

std::string System::getOSErrorMessage(unsigned long err)
{
    char buffer[256];
    return String::trim(strerror_r(static_cast<int>(err), buffer, sizeof buffer));
}

uint64_t System::usGetSystemTick()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_usec);
}

void System::usDelay(unsigned long long us)
{
    struct timespec rest;
    rest.tv_sec = static_cast<time_t>(us / 1000000);
    rest.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

std::string System::getExeFileName()
{
    const std::string root = systemAccess().rootPath();
    std::string path = readLink(root + "/proc/self/exe");
    if (path.empty()) {
        path = readLink(root + "/proc/curproc/file");
    }
    if (!path.empty()) {
        path = canonical(withCurDir(path));
        if (!File::fileExists(path)) {
            // A program started through a link the kernel cannot name: look
            // for it where the shell says it started it.
            path = File::extractFileName(path);
            if (const char* started = getenv("_")) {
                path = withCurDir(File::extractFilePath(started) + path);
                if (!File::fileExists(path)) {
                    path = File::extractFileName(path);
                }
            }
        }
    }
    if (path.empty()) {
        throw PathNotFoundException("Error getting executable filename");
    }
    return path;
}

bool System::userIsAdmin()
{
    return getuid() == 0 || geteuid() == 0;
}

OsInfo System::getOsInfo()
{
    SystemAccess& access = systemAccess();
    struct utsname names;
    if (access.kernelNames(names) != 0) {
        throw SystemException("Error calling uname().");
    }
    OsInfo info;
    info.setFullName(fullSystemName(access, names));
    info.setBuildNumber(std::string(names.sysname) + ' ' + names.release);
    info.setPlatform(getSysPlatform(access, info.fullName()));
    info.setArch(getSysArch(names.machine));
    info.set64Bits(is64BitArch(info.arch()));
    info.setServer(true);
    return info;
}

bool System::supportSuspendToDisk()
{
    const int fd = openPowerState(O_RDONLY);
    std::string states;
    char buffer[2048];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        states.append(buffer, count);
    }
    close(fd);
    return states.find("disk") != std::string::npos;
}

void System::suspendToDisk()
{
    if (!supportSuspendToDisk()) {
        throw SystemException("Error: Suspend to Disk not supported.");
    }
    // Returns once the computer has resumed.
    const int fd = openPowerState(O_WRONLY | O_TRUNC);
    const ssize_t written = write(fd, "disk", 4);
    const int error = errno;
    close(fd);
    if (written < 1) {
        throwPowerStateError("writing", error);
    }
}

void System::systemShutdown()
{
    runPowerCommand("Shutdown", "shutdown now&", {"shutdown", "now"});
}

void System::systemReboot()
{
    runPowerCommand("Reboot", "shutdown -r now&", {"shutdown", "-r", "now"});
}

}  // namespace qel
