#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel/json.h"

namespace tarvello::clientlib {

// What a client has just read, handed out again to the reads of the same
// cycle that would ask the service for it a second time:
// - A device's detail carries its countdown and its shutdown settings beside
//   the device. A client that reads its devices and then, for each, the
//   countdown and the settings, as the shutdown agent and the tray notifier
//   do every few seconds, gets those two from the detail it has just read
//   instead of asking the service twice more per device.
// - The ids of a device list just read answer the one read of the same list
//   that follows, as the MQTT connector reads the countdowns of the devices
//   it has just read.
//
// Each thing kept is handed out once, and only for a short while after it
// came: a caller that asks again, or later, asks the service and gets what
// it says at that moment. A write through the same client forgets everything
// kept, so a read after it sees what the write changed.
class ReadMemo {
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

    // The device ids the list at `path` has just named.
    void keepList(const std::string& path, const std::vector<std::string>& ids, Clock::time_point now = Clock::now());
    // Those ids when they are fresh and were not handed out yet.
    std::optional<std::vector<std::string>> takeList(const std::string& path, Clock::time_point now = Clock::now());

    void forget();

private:
    struct KeptDetail {
        qel::JsonObject detail;
        Clock::time_point at;
        bool countdownTaken = false;
        bool settingsTaken = false;
    };
    struct KeptList {
        std::vector<std::string> ids;
        Clock::time_point at;
    };

    void dropStale(Clock::time_point now);

    std::mutex fLock;
    std::map<std::string, KeptDetail> fDetails;
    std::map<std::string, KeptList> fLists;
};

}  // namespace tarvello::clientlib
