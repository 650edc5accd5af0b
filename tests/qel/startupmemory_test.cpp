#include <gtest/gtest.h>

#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdint>
#include <cstring>

#include "qel/startupmemory.h"

namespace {

// Written after start: lives in a writable segment, which keeps its pages.
int gChanged = 1;
// Pointers the loader relocates and then write-protects: a writable segment
// by its headers, so a release that followed the protection instead would
// hand back the unrelocated file contents.
const char* const kNames[] = {"alpha", "beta", "gamma"};

// Reads a byte of every page of every read-only segment loaded, as a
// daemon's start-up touches its libraries.
int touchReadOnlySegments(dl_phdr_info* object, std::size_t, void* sum)
{
    if (object->dlpi_name && std::strncmp(object->dlpi_name, "linux-vdso", 10) == 0)
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = object->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W))
            continue;
        const std::uintptr_t start = object->dlpi_addr + header.p_vaddr;
        for (std::uintptr_t at = start; at < start + header.p_filesz; at += page)
            *static_cast<unsigned*>(sum) += *reinterpret_cast<const volatile unsigned char*>(at);
    }
    return 0;
}

// What the release leaves a process to run with, as the child's exit code
// tells it: a release that reached writable segments would also wipe the
// state of the test itself, so the checks run in a child of their own.
enum Outcome { kKept = 0, kChangedLost, kTableLost, kLibraryBroken, kNothingReleased };

Outcome releaseAndCheck()
{
    gChanged = 42;
    volatile std::size_t second = 1;
    unsigned sum = 0;
    dl_iterate_phdr(&touchReadOnlySegments, &sum);
    const std::size_t touched = qel::residentBytes();

    qel::releaseStartupMemory();
    const std::size_t released = qel::residentBytes();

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
