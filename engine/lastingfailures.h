#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvello {

// The engine's rule for a failure that repeats every cycle (the database held
// by another program, commits refused by a full or read-only disk, a table
// that cannot be written, a device's computer id that cannot be read): one
// line when it starts, with the reason, one when it ends, with the number of
// failures in between, and nothing else. Each failure is told apart by the
// device (empty for the engine as a whole) and the step that failed. Gives
// the lines; the caller writes them.
class LastingFailures {
public:
    // The error line when the step starts failing; nothing while it keeps
    // failing, whatever the reason.
    std::optional<std::string> failed(const std::string& id, std::string_view step, const std::string& reason);
    // The line when the step works again after failing; nothing otherwise.
    // Cheap while nothing fails: it runs after every step that works.
    std::optional<std::string> succeeded(const std::string& id, std::string_view step);

private:
    // The failures so far of each step that is failing.
    std::map<std::pair<std::string, std::string>, unsigned long> fFailing;
};

}  // namespace tarvello
