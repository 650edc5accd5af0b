#pragma once

#include <string>

#include "qel/exception.h"

namespace tarvello {

// The engine's answer that a shutdown under way stands against what was
// asked: an outcome, not a failure. The engine throws it, the engine
// library's entry point answers its code, and the binding throws it again
// from that code, so that the service answers it as a conflict (409) named
// by its cause.
class ShutdownStands : public qel::IllegalStateException {
public:
    // The cause's name in the service's answer, such as "zero".
    virtual const char* causeName() const = 0;

protected:
    ShutdownStands(const std::string& reason, int code) : qel::IllegalStateException(reason, code) {}
};

}  // namespace tarvello
