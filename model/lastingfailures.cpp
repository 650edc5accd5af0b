/*
 * Counts failures per (device id, step) in a map. failed() speaks only on the first failure and
 * succeeded() only on recovery, removing the entry.
 */
#include "model/lastingfailures.h"

#include "qel/appguard.h"

namespace tarvello {

LastingFailures::LastingFailures(std::string start) : fStart(std::move(start)) {}

std::string LastingFailures::subject(const std::string& id) const
{
    return fStart + (id.empty() ? std::string() : "<id=" + id + ">: ");
}

std::optional<std::string> LastingFailures::failed(const std::string& id, std::string_view step,
                                                   const std::string& reason)
{
    // operator[] inserts a count of 0 on first use and the post-increment returns it, so only that
    // call gives a line. After three failures, succeeded() reports "3 failures".
    if (fFailing[{id, std::string(step)}]++ > 0)
        return std::nullopt;
    return subject(id) + "Error " + std::string(step) + ": " + reason;
}

std::optional<std::string> LastingFailures::succeeded(const std::string& id, std::string_view step)
{
    if (fFailing.empty())
        return std::nullopt;
    const auto spell = fFailing.find({id, std::string(step)});
    if (spell == fFailing.end())
        return std::nullopt;
    const unsigned long count = spell->second;
    fFailing.erase(spell);
    return subject(id) + "Works again after " + std::to_string(count) + (count == 1 ? " failure" : " failures") +
           ": " + std::string(step) + ".";
}

}  // namespace tarvello
