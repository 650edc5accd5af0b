#include <gtest/gtest.h>

#include <functional>

#include "platform/client/readmemo.h"

namespace {

using tarvello::clientlib::ReadMemo;
using Part = ReadMemo::Part;
using std::chrono::milliseconds;

const std::string kPath = "/mon/1.1/device/SIM1";

qel::JsonObject detail(int value)
{
    qel::JsonObject device;
    device.setValue("value", qel::JsonValue(value));
    qel::JsonObject answer;
    answer.setValue("device", qel::JsonValue(device));
    return answer;
}

// When a kept detail still answers a part, and when the service is asked.
struct TakeCase {
    const char* what;
    milliseconds after;     // since the detail was kept
    std::string path;
    bool takenBefore;       // the same part was handed out already
    bool forgotten;         // a write came between
    bool answers;
};

TEST(ReadMemo, APartComesFromAFreshDetailOnce)
{
    const ReadMemo::Clock::time_point kept{std::chrono::hours(1)};
    const TakeCase cases[] = {
        {"right after", milliseconds(0), kPath, false, false, true},
        {"just within the lifetime", ReadMemo::LIFETIME - milliseconds(1), kPath, false, false, true},
        {"once the lifetime is over", ReadMemo::LIFETIME, kPath, false, false, false},
        {"another device", milliseconds(0), kPath + "2", false, false, false},
        {"the part a second time", milliseconds(0), kPath, true, false, false},
        {"after a write", milliseconds(0), kPath, false, true, false},
    };
    for (const TakeCase& c : cases) {
        for (const Part part : {Part::Countdown, Part::ShutdownSettings}) {
            SCOPED_TRACE(std::string(c.what) + (part == Part::Countdown ? ", countdown" : ", settings"));
            ReadMemo memo;
            memo.keep(kPath, detail(7), kept);
            if (c.takenBefore) {
                ASSERT_TRUE(memo.take(kPath, part, kept));
            }
            if (c.forgotten)
                memo.forget();
            const std::optional<qel::JsonObject> taken = memo.take(c.path, part, kept + c.after);
            ASSERT_EQ(taken.has_value(), c.answers);
            if (taken) {
                EXPECT_EQ(qel::JsonDocument(*taken).toString(), qel::JsonDocument(detail(7)).toString());
            }
        }
    }
}

// The ids of a list follow the same rules as a detail's parts.
TEST(ReadMemo, AListsIdsComeOnceWhileFresh)
{
    const ReadMemo::Clock::time_point kept{std::chrono::hours(1)};
    const std::string listPath = "/mon/1.1/device";
    const std::vector<std::string> ids{"SIM1", "SIM2"};
    const TakeCase cases[] = {
        {"right after", milliseconds(0), listPath, false, false, true},
        {"just within the lifetime", ReadMemo::LIFETIME - milliseconds(1), listPath, false, false, true},
        {"once the lifetime is over", ReadMemo::LIFETIME, listPath, false, false, false},
        {"another computer's list", milliseconds(0), "/mon/1.1/pc/B/device", false, false, false},
        {"a second time", milliseconds(0), listPath, true, false, false},
        {"after a write", milliseconds(0), listPath, false, true, false},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReadMemo memo;
        memo.keepList(listPath, ids, kept);
        memo.keep(kPath, detail(7), kept);
        if (c.takenBefore) {
            ASSERT_TRUE(memo.takeList(listPath, kept));
        }
        if (c.forgotten)
            memo.forget();
        const std::optional<std::vector<std::string>> taken = memo.takeList(c.path, kept + c.after);
        ASSERT_EQ(taken.has_value(), c.answers);
        if (taken) {
            EXPECT_EQ(*taken, ids);
        }
        // Taking the list leaves the details alone.
        EXPECT_EQ(memo.take(kPath, Part::Countdown, kept + c.after).has_value(),
                  !c.forgotten && c.after < ReadMemo::LIFETIME);
    }
}

// Each part is handed out once from each detail, whichever comes first; a
// newer detail replaces the older one whole.
TEST(ReadMemo, EachPartOnceFromEachDetail)
{
    const ReadMemo::Clock::time_point now{std::chrono::hours(1)};
    ReadMemo memo;
    memo.keep(kPath, detail(1), now);
    ASSERT_TRUE(memo.take(kPath, Part::ShutdownSettings, now));
    const std::optional<qel::JsonObject> countdown = memo.take(kPath, Part::Countdown, now);
    ASSERT_TRUE(countdown);
    EXPECT_FALSE(memo.take(kPath, Part::Countdown, now));
    memo.keep(kPath, detail(2), now);
    memo.keep(kPath, detail(3), now);
    const std::optional<qel::JsonObject> newest = memo.take(kPath, Part::Countdown, now);
    ASSERT_TRUE(newest);
    EXPECT_EQ(qel::JsonDocument(*newest).toString(), qel::JsonDocument(detail(3)).toString());
}

// Each caller reads the clock before it waits for the memo, so a call of
// another thread can come with a time older than a detail this thread has
// just kept. That detail is fresh: the part read next still comes from it.
TEST(ReadMemo, ACallWithAnOlderTimeKeepsNewerDetails)
{
    const ReadMemo::Clock::time_point earlier{std::chrono::hours(1)};
    const ReadMemo::Clock::time_point kept = earlier + milliseconds(1);
    const std::string otherPath = kPath + "2";
    const struct {
        const char* what;
        std::function<void(ReadMemo&)> call;
    } otherCalls[] = {
        {"another device's detail kept", [&](ReadMemo& memo) { memo.keep(otherPath, detail(2), earlier); }},
        {"another device's part asked for", [&](ReadMemo& memo) { memo.take(otherPath, Part::Countdown, earlier); }},
    };
    for (const auto& other : otherCalls) {
        SCOPED_TRACE(other.what);
        ReadMemo memo;
        memo.keep(kPath, detail(1), kept);
        other.call(memo);
        const std::optional<qel::JsonObject> countdown = memo.take(kPath, Part::Countdown, kept);
        EXPECT_TRUE(countdown.has_value());
        if (countdown) {
            EXPECT_EQ(qel::JsonDocument(*countdown).toString(), qel::JsonDocument(detail(1)).toString());
        }
    }
}

}  // namespace
