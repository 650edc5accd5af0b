/*
 * Declares OsInfo, a record of an operating system: architecture and platform codes from two
 * enums, server and 64-bit flags, and six strings. Every getter is virtual, and only some fields
 * have setters. Name, version and service-pack version have none, so within this class they change
 * only through clear(), assignment or copying.
 */
#pragma once

#include <cstdint>
#include <string>

#include "qel/object.h"

namespace qel {

// Processor architecture codes of OsInfo::arch().
enum OsArch : int32_t {
    // Each code is the index of its text in the table in osinfo.cpp, so the two lists must keep
    // the same order.
    ARCH_UNKNOWN = 0,
    ARCH_X86,
    ARCH_AMD64,
    ARCH_IA64,
    ARCH_SPARC,
    ARCH_SPARC64,
    ARCH_MIPS,
    ARCH_ALPHA,
    ARCH_PPC,
    ARCH_ARM,
    ARCH_ARM64,
};

// Operating-system family codes of OsInfo::platform().
enum OsPlatform : int32_t {
    // Codes index the platform texts, and the family tests read ranges: 1 to 2 are Windows, 3 to 7
    // Linux and 10 to 12 BSD. A code placed inside a range joins that family.
    PLATFORM_UNKNOWN = 0,
    PLATFORM_WIN32,
    PLATFORM_WINNT,
    PLATFORM_REDHAT,
    PLATFORM_DEBIAN,
    PLATFORM_SLACKWARE,
    PLATFORM_GENTOO,
    PLATFORM_LINUX,
    PLATFORM_MACOSX,
    PLATFORM_SOLARIS,
    PLATFORM_FREEBSD,
    PLATFORM_NETBSD,
    PLATFORM_OPENBSD,
    PLATFORM_UNIX,
};

// Description of an operating system, as System::getOsInfo() finds it.
class OsInfo : public Object {
public:
    OsInfo();
    OsInfo(const OsInfo& other) = default;
    ~OsInfo() override;

    // Full name, ", " and the service pack when there is one, ", 64 bits".
    std::string toString() const override;
    virtual void clear();
    virtual OsInfo& operator=(const OsInfo& other);
    virtual int32_t arch() const { return fArch; }
    virtual std::string archAsStr() const;
    virtual int32_t platform() const { return fPlatform; }
    virtual std::string platformAsStr() const;
    virtual bool isWindows() const;
    virtual bool isUnix() const;
    virtual bool isLinux() const;
    virtual bool isBsd() const;
    virtual bool isSolaris() const;
    virtual bool isMacOsX() const;
    virtual std::string name() const { return fName; }
    virtual std::string fullName() const { return fFullName; }
    virtual std::string version() const { return fVersion; }
    virtual std::string buildNumber() const { return fBuildNumber; }
    virtual std::string servicePackName() const { return fServicePackName; }
    virtual std::string servicePackVersion() const { return fServicePackVersion; }
    virtual bool isServer() const { return fServer; }
    virtual bool is64Bits() const { return f64Bits; }
    // The opposite of is64Bits(), so a cleared record counts as 32 bits.
    virtual bool is32Bits() const { return !f64Bits; }

    // Setters take any int32_t. A code outside the enum reads back unchanged from arch() or
    // platform() but prints as code 0's text.
    void setArch(int32_t arch) { fArch = arch; }
    void setPlatform(int32_t platform) { fPlatform = platform; }
    void setServer(bool server) { fServer = server; }
    void set64Bits(bool is64) { f64Bits = is64; }
    void setFullName(const std::string& fullName) { fFullName = fullName; }
    void setBuildNumber(const std::string& buildNumber) { fBuildNumber = buildNumber; }
    void setServicePackName(const std::string& name) { fServicePackName = name; }

private:
    int32_t fArch;
    int32_t fPlatform;
    bool fServer;
    bool f64Bits;
    std::string fFullName;
    std::string fName;
    std::string fVersion;
    std::string fBuildNumber;
    std::string fServicePackName;
    std::string fServicePackVersion;
};

}  // namespace qel
