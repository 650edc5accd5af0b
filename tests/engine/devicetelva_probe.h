#pragma once

#include <mutex>
#include <string>

#include "engine/devicetelva.h"

namespace tarvello {

// Queues the engine's countdown requests as its operations do, so that the
// tests of the cycle can serve them: a manual shutdown, a Daskor countdown,
// a cancel.
class DeviceTelvaProbe {
public:
    static void request(DeviceTelva& engine, RequestKind kind, const std::string& id)
    {
        const std::lock_guard<std::mutex> lock(engine.fLock);
        engine.pending.add(kind, id);
    }
};

}  // namespace tarvello
