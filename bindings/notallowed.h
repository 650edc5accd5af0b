#pragma once

#include "qel/exception.h"

namespace tarvello {

// A change the service refused to whoever asked: on the service's computer
// only an administrator (root, the service's own user, or a member of the
// group "tarvello") may change settings or give commands. The service
// answers it 403 with the cause "admin"; client.so's entry point answers
// CODE for it, and the binding throws it again from that code, so that a
// client tells it apart from a service that failed.
class NotAllowed : public qel::NoPermissionException {
public:
    // The entry point's result, apart from every code of the qel family and
    // from those of the engine's answers.
    static constexpr int CODE = -403;

    // The message is the English reason, which says who may.
    NotAllowed();

    NotAllowed* clone() const override;
    [[noreturn]] void rethrow() const override;
};

}  // namespace tarvello
