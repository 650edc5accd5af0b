#pragma once

#include <optional>

#include "qel/exception.h"

namespace tarvello {

// A cancel that came too late to stop the shutdown it was meant for: an
// outcome of the engine, not a failure. The engine throws it, the engine
// library's entry point answers its code, and the binding throws it again
// from that code, so the service can answer it as what it is.
class CancelTooLate : public qel::IllegalStateException {
public:
    enum class Cause {
        // The countdown's zero was acted on: the UPS was ordered off, and the
        // shutdown agent shuts the computer down. While the zero is held
        // nothing was changed; after the hold, while the order can still
        // switch the UPS off, the countdowns started since were stopped.
        Zero,
        // The UPS runs its own Daskor timer, which no cancel stops, and
        // switches off when it ends; the other countdowns were stopped.
        Daskor,
    };

    // The entry point's result for each cause, apart from every code of the
    // qel family.
    static constexpr int ZERO_CODE = -410;
    static constexpr int DASKOR_CODE = -411;

    // The message is the cause's English reason.
    explicit CancelTooLate(Cause cause);

    Cause cause() const { return fCause; }
    // "zero" or "daskor", the cause's name in the service's answer.
    const char* causeName() const;
    // The cause an entry point's result stands for; none for any other.
    static std::optional<Cause> causeOfCode(long long code);

    CancelTooLate* clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Cause fCause;
};

}  // namespace tarvello
