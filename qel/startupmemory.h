#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qel {

// A daemon touches much of its libraries while it starts (their set-up, the
// parsing of its settings, the creation of its tables) and far less once it
// only runs its cycle. Every page it has touched stays mapped into it, and on
// a paravirtualised guest each wake-up of any of its threads costs time in
// proportion to what is mapped. Released once start-up is over, the pages
// of its read-only code and constants come back from the page cache when the
// cycle next needs them (as after the kernel reclaimed them), and the free
// memory at the top and inside the heap goes back to the system.
//
// Only segments the program never writes are released: writable data, the
// relocated tables the loader protects after writing them (which lie in
// writable segments) and objects with relocations in their text keep their
// pages. The loader's lock is held meanwhile, so no library is being
// loaded or unloaded.
void releaseStartupMemory();

// When a program releases it: well after its start-up (a service's engine
// has opened its database and filled its caches in its first ticks, and the
// client programs have read the service several times).
constexpr std::chrono::seconds START_UP_SETTLES{30};

// Calls `visit` with the whole pages [begin, end) of each segment the
// release gives back, while holding the loader's lock.
void forEachReleasableSegment(const std::function<void(std::uintptr_t begin, std::uintptr_t end)>& visit);

}  // namespace qel
