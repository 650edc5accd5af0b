/*
 * Implements the too-late-cancel error. Its cause fixes both the English reason and the result
 * code, causeOfCode turns such a code back into a cause, and clone and rethrow copy the whole
 * object.
 */
#include "bindings/canceltoolate.h"

#include "qel/appguard.h"

namespace tarvello {

namespace {

const char* reasonOf(CancelTooLate::Cause cause)
{
    // Only Zero gets the first text. Daskor, the other cause, gets the second.
    return cause == CancelTooLate::Cause::Zero
               ? "Too late to cancel: the countdown reached zero and the shutdown it ordered goes on."
               : "Too late to cancel: the UPS runs its own Daskor timer and switches off when it ends; the other "
                 "countdowns were stopped.";
}

}  // namespace

CancelTooLate::CancelTooLate(Cause cause)
    : ShutdownStands(reasonOf(cause), cause == Cause::Zero ? ZERO_CODE : DASKOR_CODE), fCause(cause)
{
}

const char* CancelTooLate::causeName() const
{
    return fCause == Cause::Zero ? "zero" : "daskor";
}

std::optional<CancelTooLate::Cause> CancelTooLate::causeOfCode(long long code)
{
    if (code == ZERO_CODE)
        return Cause::Zero;
    if (code == DASKOR_CODE)
        return Cause::Daskor;
    // Any other code, such as 0 or a qel code, names no cause, so a caller can test any result
    // with this.
    return std::nullopt;
}

CancelTooLate* CancelTooLate::clone() const
{
    return new CancelTooLate(*this);
}

void CancelTooLate::rethrow() const
{
    throw CancelTooLate(*this);
}

}  // namespace tarvello
