#pragma once

#include <string>

namespace qel {
class Logger;
}  // namespace qel

namespace tarvello::configlib {

// The folder this library was loaded from, with its trailing delimiter: the
// install directory.
std::string libraryDirectory();

// The library's own logger "config": INFO and above to the console and to
// "log/config.log" in the install directory. No program configures it, as
// config.so hands out no logger.
qel::Logger& configLog();

}  // namespace tarvello::configlib
