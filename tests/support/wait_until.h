#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` until it holds or `limit` has passed; bounded, so a
// broken thread fails its test instead of hanging it.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(3))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
