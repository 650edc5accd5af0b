#pragma once

#include <functional>
#include <string>

namespace tarvello {

// The service's refusal of the connector's changes (the event histories it
// uploads, the commands from the cloud) because the user it runs as is no
// administrator of the service's computer. That lasts until someone changes
// the user or the group, and the connector changes something every few
// cycles, so it is told once when it starts, saying what to do, and once when
// a change is taken again, with the number refused; nothing in between.
class RefusedChanges {
public:
    // `userName` gives the name of the user the connector runs as; asked
    // only when a refusal starts.
    explicit RefusedChanges(std::function<std::string()> userName = runningUserName);

    // A change refused; `what` names it. The line to log when this starts a
    // refusal, else empty.
    std::string refused(const std::string& what);
    // A change taken. The line to log when this ends a refusal, else empty.
    std::string taken();

    // The name of this process's effective user, or "uid <n>" when the
    // system lists none.
    static std::string runningUserName();

private:
    std::function<std::string()> fUserName;
    unsigned long fRefused = 0;
};

}  // namespace tarvello
