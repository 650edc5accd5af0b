#pragma once

#include <optional>

#include "bindings/shutdownstands.h"

namespace tarvello {

// A cancel that came too late to stop the shutdown it was meant for.
class CancelTooLate : public ShutdownStands {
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
    // "zero" or "daskor".
    const char* causeName() const override;
    // The cause an entry point's result stands for; none for any other.
    static std::optional<Cause> causeOfCode(long long code);

    CancelTooLate* clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Cause fCause;
};

}  // namespace tarvello
