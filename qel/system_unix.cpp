/*
 * Implements System on Unix-like systems, sending every command, uname() call and system-file path
 * through a SystemAccess held in an atomic pointer that starts at the real machine. getOsInfo()
 * takes the kernel names, then a full name from lsb_release, the release files or uname in that
 * order, then a platform and an architecture. Power control reads or writes /sys/power/state under
 * the access's root, or runs shutdown, and turns failures into qel exceptions.
 */
#include "qel/system_unix.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/process_unix.h"
#include "qel/string.h"
#include "qel/system.h"

namespace qel {

namespace {

// Surrounding characters dropped from names read from commands and files.
constexpr const char* kNameSurround = " '\"\t\n\r";
constexpr const char* kPowerState = "/sys/power/state";

std::string unSurroundName(const std::string& text)
{
    return String::unSurround(text, kNameSurround, true);
}

// Power commands normally return at once; the bound only keeps a stuck one
// from holding its caller for ever.
constexpr std::chrono::seconds POWER_COMMAND_TIMEOUT(30);
constexpr size_t FIRST_LINE_LIMIT = 1023;

class RealSystemAccess final : public SystemAccess {
public:
    int run(const std::vector<std::string>& argv) override
    {
        const ProcessResult result = runProcess(argv, {POWER_COMMAND_TIMEOUT});
        // A process error, the timeout included, is handed back as -1 with errno set, which
        // runPowerCommand reads at once; otherwise the raw wait status is returned.
        if (result.error != 0) {
            errno = result.error;
            return -1;
        }
        return result.status;
    }

    bool readFirstLine(const std::vector<std::string>& argv, std::string& line) override
    {
        const ProcessResult result = runProcess(argv);
        // Without a line feed find() gives npos, so min() keeps the first 1,023 bytes; output
        // "abc\ndef" gives "abc".
        line = result.output.substr(0, std::min(result.output.find('\n'), FIRST_LINE_LIMIT));
        // True whenever anything was printed, even if the first line is empty.
        return !result.output.empty();
    }

    int kernelNames(struct utsname& names) override { return uname(&names); }

    // An empty root leaves every absolute path as written.
    std::string rootPath() const override { return {}; }
};

RealSystemAccess gRealAccess;
// Atomic so setSystemAccess() and a concurrent systemAccess() each see a whole pointer; the
// default access lives for the whole program.
std::atomic<SystemAccess*> gAccess{&gRealAccess};

std::string readLink(const std::string& path)
{
    char buffer[4097] = {};
    // One byte is held back and the returned count used as the length, since readlink writes no
    // terminator; failure gives an empty string.
    const ssize_t size = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return size > 0 ? std::string(buffer, size) : std::string();
}

std::string withCurDir(const std::string& path)
{
    // A relative path, the empty one included, is put after File::getCurDir().
    return !path.empty() && path.front() == '/' ? path : File::getCurDir() + path;
}

std::string canonical(const std::string& path)
{
    // realpath with a null buffer allocates its result, released by free(); when it fails the path
    // comes back unchanged.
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
        // The prefix is added as soon as the file opens; a blank trimmed first line does not end
        // the search, so the next file's line follows that prefix.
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
    // The result is ignored: line starts empty, so a silent lsb_release falls through to the
    // release files.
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
        // Substring search of the upper-cased name in table order: a name from /etc/redhat_version
        // begins "RedHat Linux " and gives PLATFORM_REDHAT without starting any process.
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
        // The first tool that prints anything decides, emerge before dpkg and rpm; with none
        // installed the answer is PLATFORM_LINUX.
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
    // Exact match after trimming and lower-casing: " X86_64\n" becomes "x86_64" and gives
    // ARCH_AMD64; a name missing from the table gives ARCH_UNKNOWN.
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
    // The error number comes from the caller, saved right after the failing call before any string
    // work.
    throw FileNotOpenException(std::string("Error ") + what + " <" + kPowerState +
                               ">: " + System::getOSErrorMessage(error));
}

int openPowerState(int flags)
{
    // O_CLOEXEC keeps the descriptor out of programs this process later executes; on failure this
    // throws, so callers always get a valid descriptor.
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
    // Negative means the program could not be run or outlived the wait, the cause in errno.
    if (status < 0) {
        const int error = errno;
        throw SystemException(std::string(action) + " invocation error <" + shown +
                              ">: " + System::getOSErrorMessage(error));
    }
    // Any other non-zero value is the raw wait status and goes into the message unchanged.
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
    // Null restores the built-in real access rather than storing a null pointer.
    gAccess.store(access ? access : &gRealAccess);
}

unsigned long System::getOSLastError()
{
    // Must be called before anything else that can change errno.
    return static_cast<unsigned long>(errno);
}

std::string System::getOSErrorMessage(unsigned long err)
{
    char buffer[256];
    // String::trim copies the text strerror_r points to, which may be inside buffer, before buffer
    // goes out of scope.
    return String::trim(strerror_r(static_cast<int>(err), buffer, sizeof buffer));
}

uint64_t System::usGetSystemTick()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // E.g. tv_sec 2 and tv_usec 500 give 2,000,500 microseconds.
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_usec);
}

void System::usDelay(unsigned long long us)
{
    struct timespec rest;
    rest.tv_sec = static_cast<time_t>(us / 1000000);
    rest.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    // 2,500,000 us becomes 2 s and 500,000,000 ns; after a signal, rest holds the unslept time for
    // the next round, and any other failure ends the loop.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool System::runAsBackgroundWork()
{
    // SCHED_BATCH accepts only priority 0, hence the zero-filled sched_param;
    // pthread_setschedparam gives 0 on success.
    const sched_param priority{};
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &priority) == 0;
}

std::string System::getExeFileName()
{
    const std::string root = systemAccess().rootPath();
    std::string path = readLink(root + "/proc/self/exe");
    if (path.empty()) {
        path = readLink(root + "/proc/curproc/file");
    }
    if (!path.empty()) {
        // Made absolute and resolved; if no file is there, the name is looked for in the directory
        // of the shell's _ variable and, failing that, returned bare.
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
    // Through the access, so a replaced machine reports its own kernel names.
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
    // Reads in 2,048-byte pieces until end of file or a read error, then looks for "disk" anywhere
    // in the text.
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
    // Saved before close() can overwrite it; zero bytes written counts as failure with this
    // number.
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
