/*
 * Finds the install directory as the folder of the loaded library, and sets up the library's
 * logger once, pointing its file output under that directory.
 */
#include "platform/config/configlog.h"

#include <dlfcn.h>

#include "qel/appguard.h"
#include "qel/file.h"
#include "qel/logger.h"

namespace tarvello::configlib {

namespace {

constexpr const char* LOGGER_NAME = "config";
constexpr const char* LOG_FILE = "log/config.log";

}  // namespace

std::string libraryDirectory()
{
    Dl_info info{};
    // If dladdr fails, the empty string comes back, and the log file path becomes the relative
    // "log/config.log".
    if (!dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) || !info.dli_fname)
        return "";
    return qel::File::extractFilePath(info.dli_fname);
}

qel::Logger& configLog()
{
    // A function-local static is built once, even when threads race, so later calls return the
    // same logger without configuring it again.
    static qel::Logger* const log = [] {
        qel::Logger* logger = qel::Logger::getLogger(LOGGER_NAME);
        qel::LoggerConfig config(LOGGER_NAME, qel::LOG_LEVEL_INFO, qel::LOG_OUTPUT_CONSOLE_FILE);
        config.file = libraryDirectory() + LOG_FILE;
        logger->configure(config);
        return logger;
    }();
    return *log;
}

}  // namespace tarvello::configlib
