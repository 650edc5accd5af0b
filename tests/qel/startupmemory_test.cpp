#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "qel/startupmemory.h"

namespace {

// Written after start: lives in a writable segment, which keeps its pages.
int gChanged = 1;
// Pointers the loader relocates and then write-protects: a writable segment
// by its headers, so a release that followed the protection instead would
// hand back the unrelocated file contents.
const char* const kNames[] = {"alpha", "beta", "gamma"};

// Reads a byte of each page, wherever it falls between the program's own
// objects: the address sanitizer would take that for an overflow.
__attribute__((no_sanitize("address"))) void touchPages(std::uintptr_t begin, std::uintptr_t end)
{
    for (std::uintptr_t at = begin; at < end; at += static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)))
        static_cast<void>(*reinterpret_cast<const volatile unsigned char*>(at));
}

// Pages of this process mapped in memory now (its resident set), in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What the release leaves a process to run with, as the child's exit code
// tells it: a release that reached writable segments would also wipe the
// state of the test itself, so the checks run in a child of their own.
enum Outcome { kKept = 0, kChangedLost, kTableLost, kLibraryBroken, kNothingReleased };

Outcome releaseAndCheck()
{
    gChanged = 42;
    volatile std::size_t second = 1;
    // Every page the release would give back is read first, as a daemon's
    // start-up touches its libraries.
    qel::forEachReleasableSegment(&touchPages);
    const std::size_t touched = residentBytes();

    qel::releaseStartupMemory();
    const std::size_t released = residentBytes();

    if (gChanged != 42)
        return kChangedLost;
    if (std::strcmp(kNames[second], "beta") != 0)
        return kTableLost;
    if (QString::number(4470) != "4470")
        return kLibraryBroken;
    // The libraries' read-only pages were mapped in by the touch; far fewer
    // are mapped after the release (the check's own code maps a few back).
    if (released + 2 * 1024 * 1024 >= touched)
        return kNothingReleased;
    // A second release after use is as harmless.
    qel::releaseStartupMemory();
    return QString("tarvello").toUpper() == "TARVELLO" ? kKept : kLibraryBroken;
}

TEST(StartupMemory, GivesBackReadOnlyPagesAndKeepsWhatTheProgramWrote)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(releaseAndCheck());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kKept);
}

}  // namespace
