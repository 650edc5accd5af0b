#pragma once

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

}  // namespace tarvello::binding
