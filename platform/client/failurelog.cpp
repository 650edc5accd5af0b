#include "platform/client/failurelog.h"

#include "qel/logger.h"

namespace tarvello::clientlib {

namespace {

std::string lineOf(const char* entry, const std::string& text)
{
    return std::string("ServiceClient: <") + entry + "> " + text;
}

}  // namespace

// The lines are written with the causes let go: another call's failure is
// never held behind a line waiting for the log.
void FailureLog::failed(const char* entry, const std::string& cause, const std::string& reason)
{
    {
        const std::lock_guard<std::mutex> lock(fLock);
        std::set<std::string>& open = fOpenCauses[entry];
        if (open.count(cause) != 0)
            return;
        if (open.size() >= MAX_OPEN_CAUSES)
            open.clear();
        open.insert(cause);
    }
    if (fLog)
        fLog->warning(lineOf(entry, reason));
}

// At the failure's level, so that a log kept at the shipped level (WARNING)
// tells when the failure ended, not only when it began.
void FailureLog::succeeded(const char* entry) noexcept
{
    try {
        bool ended = false;
        {
            const std::lock_guard<std::mutex> lock(fLock);
            ended = fOpenCauses.erase(entry) != 0;
        }
        if (ended && fLog)
            fLog->warning(lineOf(entry, "the service answers again"));
    } catch (...) {
        // A call that succeeded stays a success without its log line.
    }
}

}  // namespace tarvello::clientlib
