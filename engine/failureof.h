#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "qel/exception.h"

namespace tarvello {

// Runs `work`; why it failed, or nothing when it worked. A qel::Exception
// gives its message, any other exception its what().
template <class Work>
std::optional<std::string> failureOf(Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
        return std::nullopt;
    } catch (const qel::Exception& e) {
        return e.getMessage();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown failure");
    }
}

}  // namespace tarvello
