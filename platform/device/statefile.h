#pragma once

#include <string>

#include "simulatedstate.h"

namespace tarvello::simulator {

// The state file of the simulated devices. Its content can make the engine
// shut a UPS and the computer down, so only a regular file that belongs to
// this process's user or to root and that neither group nor others may
// write is ever taken.
class StateFile {
public:
    static constexpr long MAX_SIZE = 1024 * 1024;

    explicit StateFile(std::string path);

    // Throws a qel exception that says why the file is not taken.
    SimulatedState read() const;
    // Replaces the file at once (a reader sees the old or the new content),
    // keeping its permissions.
    void write(const SimulatedState& state) const;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

// Appends one line per command: a compact JSON object.
class CommandJournal {
public:
    explicit CommandJournal(std::string path);

    void append(const qel::JsonObject& entry) const;
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

}  // namespace tarvello::simulator
