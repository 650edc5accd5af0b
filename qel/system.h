#pragma once

#include <cstdint>
#include <string>

#include "qel/object.h"
#include "qel/osinfo.h"

namespace qel {

// What the programs ask of the operating system. All static; callable from
// any thread.
class System : public Object {
public:
    System();
    ~System() override;

    // The calling thread's current system error number.
    static unsigned long getOSLastError();
    // The system's text for an error number, trimmed.
    static std::string getOSErrorMessage(unsigned long err);
    static std::string getOSErrorMessage();

    // Wall-clock time since the epoch, for time stamps; it follows changes
    // of the system clock, so intervals are measured on a monotonic clock.
    static uint64_t getSystemTick();
    static uint64_t usGetSystemTick();

    // Sleeps the whole time even when signals interrupt the sleep.
    static void delay(unsigned long ms);
    static void usDelay(unsigned long long us);

    // Marks the calling thread, and the threads it starts from then on, as
    // background work that is never in a hurry: when something it waits
    // for arrives, it does not preempt the thread that is running but waits
    // for its turn, so an answer written in several pieces is read in one
    // wake-up instead of one per piece. Its share of the processor stays the
    // same. False when the system refused.
    static bool runAsBackgroundWork();

    // Absolute path of the running program.
    static std::string getExeFileName();
    static bool userIsAdmin();
    // A new description of the running system on every call; it runs
    // several commands, so callers keep the copy.
    static OsInfo getOsInfo();

    static bool supportSuspendToDisk();
    static void suspendToDisk();
    static void systemShutdown();
    static void systemReboot();
};

}  // namespace qel
