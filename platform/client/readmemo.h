#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "qel/json.h"

namespace tarvello::clientlib {

// A device's detail carries its countdown and its shutdown settings beside
// the device. A client that reads its devices and then, for each, the
// countdown and the settings, as the shutdown agent and the tray notifier do
// every few seconds, gets those two from the detail it has just read instead
// of asking the service twice more per device.
//
// Each part of a detail is handed out once, and only for a short while after
// the detail came: a caller that asks again, or later, asks the service and
// gets what it says at that moment. A write through the same client forgets
// every detail, so a read after it sees what the write changed.
class DetailMemo {
public:
    enum class Part { Countdown, ShutdownSettings };

    using Clock = std::chrono::steady_clock;
    // Well below the service's 3 s refresh: the reads of one cycle of a
    // client follow each other within milliseconds.
    static constexpr std::chrono::milliseconds LIFETIME{1000};

    // The detail just read from the service at `path` (the device's own path).
    void keep(const std::string& path, const qel::JsonObject& detail, Clock::time_point now = Clock::now());
    // The detail kept for `path` when it is fresh and `part` was not handed
    // out from it yet.
    std::optional<qel::JsonObject> take(const std::string& path, Part part, Clock::time_point now = Clock::now());
    void forget();

private:
    struct Kept {
        qel::JsonObject detail;
        Clock::time_point at;
        bool countdownTaken = false;
        bool settingsTaken = false;
    };

    void dropStale(Clock::time_point now);

    std::mutex fLock;
    std::map<std::string, Kept> fKept;
};

}  // namespace tarvello::clientlib
