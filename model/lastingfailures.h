#pragma once

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvello {

// The rule for a failure that repeats every cycle or refresh (the database
// held by another program, commits refused by a full or read-only disk, a
// device that cannot be read): one line when it starts, with the reason, one
// when it ends, with the number of failures in between, and nothing else.
// Each failure is told apart by the device (empty for the whole program) and
// the step that failed. Gives the lines; the caller writes them.
class LastingFailures {
public:
    // `start` starts every line as the owner's other lines start
    // ("DeviceTelva: ", "TavService: <refresh> "); a device's name follows.
    explicit LastingFailures(std::string start);

    // The error line when the step starts failing; nothing while it keeps
    // failing, whatever the reason.
    std::optional<std::string> failed(const std::string& id, std::string_view step, const std::string& reason);
    // The line when the step works again after failing; nothing otherwise.
    // Cheap while nothing fails: it runs after every step that works.
    std::optional<std::string> succeeded(const std::string& id, std::string_view step);
    // Drops, without a line, the failures of the devices `listed` does not
    // hold (anything with count(id)): a device that left never works again.
    template <class Listed>
    void forgetUnlisted(const Listed& listed)
    {
        for (auto spell = fFailing.begin(); spell != fFailing.end();) {
            const std::string& id = spell->first.first;
            spell = id.empty() || listed.count(id) ? std::next(spell) : fFailing.erase(spell);
        }
    }

private:
    std::string subject(const std::string& id) const;

    const std::string fStart;
    // The failures so far of each step that is failing.
    std::map<std::pair<std::string, std::string>, unsigned long> fFailing;
};

}  // namespace tarvello
