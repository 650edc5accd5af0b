#pragma once

#include <string>

#include "qel/object.h"

namespace qel {

// Runs a shell command line, "/bin/sh -c <cmdline>", as a child of this
// program with this program's environment. It is for text that is meant to
// be a shell command, the user's own command of the shutdown agent; every
// other program runs from an argument vector (qel/process_unix.h).
//
// The child starts clean whatever the program has set up: default signal
// dispositions, no blocked signal, none of the program's descriptors but the
// standard three, and with newSession 1 a session of its own. A shell that
// cannot be started ends the child with status 127. Every child is reaped:
// the one createNewAndWait waits for when it ends in time, any other one
// whenever it ends, on a thread of its own. All static; callable from any
// thread.
//
// A null or empty command line throws InvalidArgumentException and starts
// nothing; a failing fork or wait throws SystemException.
class Process : public Object {
public:
    Process();
    ~Process() override;

    // Starts the command and returns at once.
    static void createNew(const char* cmdline, int newSession);
    static void createNew(const char* cmdline);
    static void createNew(const std::string& cmdline);
    static void createNew(const std::string& cmdline, int newSession);

    // Starts the command and waits up to timeoutMs on the monotonic clock for
    // its end: its exit status (0 to 255) or the number of the signal that
    // ended it, or -1 when it still runs then; it goes on running. With
    // timeoutMs 0 it looks once.
    static int createNewAndWait(const char* cmdline, int newSession, unsigned long timeoutMs);
    static int createNewAndWait(const char* cmdline, unsigned long timeoutMs);
    static int createNewAndWait(const std::string& cmdline, unsigned long timeoutMs);
    static int createNewAndWait(const std::string& cmdline, int newSession, unsigned long timeoutMs);
};

}  // namespace qel
