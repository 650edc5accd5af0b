#pragma once

#include <cstddef>
#include <string>

#include "qel/logger.h"

// Helpers that several record groups share for their text forms.
namespace tarvello {

// Where the client programs find the service unless configured otherwise.
constexpr const char* DEFAULT_SERVICE_HOST = "localhost";
constexpr unsigned DEFAULT_SERVICE_PORT = 4470;

// A register or USB id as the records print it: four upper-case hexadecimal
// digits, zero-padded, and cut to the first four when the value needs more.
std::string hex4(int value);
std::string hex4(unsigned value);

inline const char* flagText(bool flag)
{
    return flag ? "1" : "0";
}

// One file-and-level pair of a logging section: the label its text gives it,
// its two members and the file it names by default (at level FATAL).
template <class Config>
struct LogFileField {
    const char* label;
    std::string Config::*file;
    qel::LogLevel Config::*level;
    const char* defaultFile;
};

// "debug: {<label>.filename=<file>, <label>.level=<LEVEL>, ...}".
template <class Config, std::size_t N>
std::string logFilesText(const Config& config, const LogFileField<Config> (&fields)[N])
{
    std::string text = "debug: {";
    for (const LogFileField<Config>& field : fields) {
        text += &field == fields ? "" : ", ";
        text += std::string(field.label) + ".filename=" + config.*field.file + ", " + field.label +
                ".level=" + qel::Logger::levelToStr(config.*field.level);
    }
    return text + "}";
}

template <class Config, std::size_t N>
void clearLogFiles(Config& config, const LogFileField<Config> (&fields)[N])
{
    for (const LogFileField<Config>& field : fields) {
        config.*field.file = field.defaultFile;
        config.*field.level = qel::LOG_LEVEL_FATAL;
    }
}

}  // namespace tarvello
