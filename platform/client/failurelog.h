#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace qel {
class Logger;
}

namespace tarvello::clientlib {

// The log lines of one handle's failing calls. A client polls every few
// seconds, so a failure that lasts writes one WARNING line per entry point and
// cause when it begins, and one when that entry point succeeds again, never a
// line per poll. The cause names a failure without what changes from one try
// to the next (a time-out's elapsed milliseconds, byte counts), so the same
// failure is known again however its text varies.
class FailureLog {
public:
    // An entry point keeps at most this many causes open; past it, it starts
    // afresh, so a caller passing ever new arguments cannot grow the set.
    static constexpr std::size_t MAX_OPEN_CAUSES = 32;

    // The lines go to `log`, none while it is null.
    explicit FailureLog(qel::Logger* log) : fLog(log) {}

    void failed(const char* entry, const std::string& cause, const std::string& reason);
    void succeeded(const char* entry) noexcept;

private:
    qel::Logger* const fLog;
    std::mutex fLock;
    // Per entry point, the causes logged since it last succeeded.
    std::map<std::string, std::set<std::string>> fOpenCauses;
};

}  // namespace tarvello::clientlib
