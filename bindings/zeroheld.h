#pragma once

#include "bindings/shutdownstands.h"

namespace tarvello {

// A start refused while a countdown's zero is held: the UPS was ordered off
// at that zero, and the zero of a countdown started now would order it again
// and restart its shutdown delay. The hold ends a few cycles after the zero;
// a start then is taken.
class ZeroHeld : public ShutdownStands {
public:
    // The entry point's result, apart from every code of the qel family and
    // from those of CancelTooLate.
    static constexpr int CODE = -412;

    // The message is the English reason, which says until when.
    ZeroHeld();

    const char* causeName() const override;

    ZeroHeld* clone() const override;
    [[noreturn]] void rethrow() const override;
};

}  // namespace tarvello
