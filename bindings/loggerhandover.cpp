#include "bindings/loggerhandover.h"

#include <map>
#include <set>
#include <string>

#include "qel/appguard.h"
#include "qel/logger.h"

namespace tarvello::binding {

namespace {

// Like the logger registry, this changes only while a program starts and
// stops its libraries, on that one thread; it takes no lock.
struct Handover {
    qel::Logger* own = nullptr;           // the program's logger of the name
    std::set<const void*> bindings;       // those that handed a logger over
};

// A name stays here while some binding holds it handed over. Never destroyed:
// a binding held in a static object gives its loggers back while the program
// exits, after this unit's own statics may be gone.
std::map<std::string, Handover>& handovers()
{
    static auto* const byName = new std::map<std::string, Handover>;
    return *byName;
}

}  // namespace

qel::Logger* handOverLogger(const void* binding, const char* name, qel::Logger* libraryLogger)
{
    if (!libraryLogger)
        return nullptr;
    const std::string key = name ? name : "";
    auto [handover, first] = handovers().try_emplace(key);
    if (first)  // getLogger makes the program's own logger when it has none
        handover->second.own = qel::Logger::getLogger(key);
    handover->second.bindings.insert(binding);
    return qel::Logger::setLogger(key.c_str(), libraryLogger);
}

void takeBackLoggers(const void* binding) noexcept
{
    for (auto handover = handovers().begin(); handover != handovers().end();) {
        if (handover->second.bindings.erase(binding))
            qel::Logger::setLogger(handover->first.c_str(), handover->second.own);
        if (handover->second.bindings.empty())
            handover = handovers().erase(handover);
        else
            ++handover;
    }
}

}  // namespace tarvello::binding
