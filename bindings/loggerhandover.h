#pragma once

#include "bindings/libbinding.h"

namespace qel {
class Logger;
}  // namespace qel

// A binding may enter a loaded library's logger into the program's logger
// registry, so that configuring that name in the program configures the
// library's logger. Such a logger lives in the library: before the library
// (or a library it loaded) goes away, the program's own logger must be back
// under that name, or the registry would point into unmapped memory.
namespace tarvello::binding {

// Enters `libraryLogger` under `name` (null: the empty name) and returns it;
// a null logger is never entered and gives null. The first time a name is
// handed over, the program's own logger of that name is kept for giving back.
qel::Logger* handOverLogger(const void* binding, const char* name, qel::Logger* libraryLogger);

// Puts the program's own logger back under every name that `binding` handed
// over. Never throws.
void takeBackLoggers(const void* binding) noexcept;

// Asks the open library for its logger of `name` through its logger entry
// point and hands it over for `binding`. Null, and nothing entered, while the
// handle is not open, for a null name (which never reaches the library) and
// when the entry point fails or gives no logger.
template <class Entry>
qel::Logger* fetchLogger(const void* binding, const qel::LibLoader& loader, const void* handle, const char* name)
{
    if (!isOpen(loader, handle) || !name)
        return nullptr;
    qel::Logger* libraryLogger = nullptr;
    if (call<Entry>(loader, handle, name, &libraryLogger) < 0)
        return nullptr;
    return handOverLogger(binding, name, libraryLogger);
}

}  // namespace tarvello::binding
