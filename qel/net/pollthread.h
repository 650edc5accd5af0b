#pragma once

#include <cstring>

#include "qel/exception.h"
#include "qel/thread.h"

// Small pieces shared by the HTTP server and the UDP client.
namespace qel {

// Starts the poll thread of a network object whose library side is open;
// returns once the thread serves, so isRunning() holds. A thread that cannot
// start closes the library side again.
template <typename Manager>
void startPollThread(Thread& thread, Manager& manager)
{
    try {
        thread.Thread::start();
    } catch (...) {
        manager.close();
        throw;
    }
    manager.waitServing();
}

// The length of a text up to its first NUL; 0 for null.
inline unsigned long textLength(const char* text) { return text ? std::strlen(text) : 0; }

inline void requireData(const void* data, unsigned long length)
{
    if (!data && length)
        throw InvalidArgumentException("Data is NULL.", -202);
}

}  // namespace qel
