/*
 * Answers questions about one operating-system description from its two numeric codes. The text
 * tables turn a code into its name, and the family tests check ranges of codes, so both depend on
 * the enum order in osinfo.h. clear() sets the unknown codes, false flags and empty strings, and
 * the constructor calls it, so a new object starts blank. toString() joins the full name with the
 * service pack and the 64-bit flag.
 */
#include "qel/osinfo.h"

#include <iterator>

#include "qel/appguard.h"

namespace qel {

namespace {

const char* const kArchTexts[] = {
    "unknown", "x86", "amd64", "ia64", "sparc", "sparc64", "mips", "alpha", "ppc", "arm", "arm64",
};

const char* const kPlatformTexts[] = {
    "Unknown OS Platform",
    "Microsoft Windows 32 Platform",
    "Microsoft Windows NT Platform",
    "RedHat GNU/Linux Based Distro",
    "Debian GNU/Linux Based Distro",
    "Slackware GNU/Linux Based Distro",
    "Gentoo GNU/Linux Based Distro",
    "GNU/Linux Distro",
    "Apple MacOSX/Darwin Platform",
    "Sun/Oracle Solaris Based Unix",
    "FreeBSD Based Unix",
    "NetBSD Based Unix",
    "OpenBSD Based Unix",
    "Unix/POSIX OS Platform",
};

// The text of a code, or of code 0 for a code outside the table.
template <size_t N>
std::string codeText(const char* const (&texts)[N], int32_t code)
{
    // A negative code, or one at or past N (say 14 for the 14 platform texts), picks texts[0],
    // which is "unknown" or "Unknown OS Platform".
    return texts[code >= 0 && static_cast<size_t>(code) < N ? code : 0];
}

bool inRange(int32_t value, int32_t first, int32_t last)
{
    return value >= first && value <= last;
}

}  // namespace

OsInfo::OsInfo()
{
    clear();
}

OsInfo::~OsInfo() = default;

// Copies every field; the base Object has no state to copy.
OsInfo& OsInfo::operator=(const OsInfo& other)
{
    fArch = other.fArch;
    fPlatform = other.fPlatform;
    fServer = other.fServer;
    f64Bits = other.f64Bits;
    fFullName = other.fFullName;
    fName = other.fName;
    fVersion = other.fVersion;
    fBuildNumber = other.fBuildNumber;
    fServicePackName = other.fServicePackName;
    fServicePackVersion = other.fServicePackVersion;
    return *this;
}

void OsInfo::clear()
{
    fArch = ARCH_UNKNOWN;
    fPlatform = PLATFORM_UNKNOWN;
    fServer = false;
    f64Bits = false;
    fFullName.clear();
    fName.clear();
    fVersion.clear();
    fBuildNumber.clear();
    fServicePackName.clear();
    fServicePackVersion.clear();
}

std::string OsInfo::toString() const
{
    std::string text = fFullName;
    if (!fServicePackName.empty()) {
        text += ", " + fServicePackName;
    }
    if (f64Bits) {
        text += ", 64 bits";
    }
    return text;
}

std::string OsInfo::archAsStr() const
{
    return codeText(kArchTexts, fArch);
}

std::string OsInfo::platformAsStr() const
{
    return codeText(kPlatformTexts, fPlatform);
}

bool OsInfo::isWindows() const
{
    return inRange(fPlatform, PLATFORM_WIN32, PLATFORM_WINNT);
}

bool OsInfo::isUnix() const
{
    // Any known code that is not Windows counts as Unix, so the Linux, BSD, Solaris and Mac OS X
    // codes all answer true here.
    return fPlatform != PLATFORM_UNKNOWN && !isWindows();
}

bool OsInfo::isLinux() const
{
    return inRange(fPlatform, PLATFORM_REDHAT, PLATFORM_LINUX);
}

bool OsInfo::isBsd() const
{
    return inRange(fPlatform, PLATFORM_FREEBSD, PLATFORM_OPENBSD);
}

bool OsInfo::isSolaris() const
{
    return fPlatform == PLATFORM_SOLARIS;
}

bool OsInfo::isMacOsX() const
{
    return fPlatform == PLATFORM_MACOSX;
}

}  // namespace qel
