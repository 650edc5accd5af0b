#include <gtest/gtest.h>

#include <functional>

#include "platform/client/detailmemo.h"

namespace {

using tarvello::clientlib::DetailMemo;
using Part = DetailMemo::Part;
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

TEST(DetailMemo, APartComesFromAFreshDetailOnce)
{
    const DetailMemo::Clock::time_point kept{std::chrono::hours(1)};
    const TakeCase cases[] = {
        {"right after", milliseconds(0), kPath, false, false, true},
        {"just within the lifetime", DetailMemo::LIFETIME - milliseconds(1), kPath, false, false, true},
        {"once the lifetime is over", DetailMemo::LIFETIME, kPath, false, false, false},
        {"another device", milliseconds(0), kPath + "2", false, false, false},
        {"the part a second time", milliseconds(0), kPath, true, false, false},
        {"after a write", milliseconds(0), kPath, false, true, false},
    };
    for (const TakeCase& c : cases) {
        for (const Part part : {Part::Countdown, Part::ShutdownSettings}) {
            SCOPED_TRACE(std::string(c.what) + (part == Part::Countdown ? ", countdown" : ", settings"));
            DetailMemo memo;
            memo.keep(kPath, detail(7), kept);
            if (c.takenBefore)
                ASSERT_TRUE(memo.take(kPath, part, kept));
            if (c.forgotten)
                memo.forget();
            const std::optional<qel::JsonObject> taken = memo.take(c.path, part, kept + c.after);
            ASSERT_EQ(taken.has_value(), c.answers);
            if (taken)
                EXPECT_EQ(qel::JsonDocument(*taken).toString(), qel::JsonDocument(detail(7)).toString());
        }
    }
}

// Each part is handed out once from each detail, whichever comes first; a
// newer detail replaces the older one whole.
TEST(DetailMemo, EachPartOnceFromEachDetail)
{
    const DetailMemo::Clock::time_point now{std::chrono::hours(1)};
    DetailMemo memo;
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
TEST(DetailMemo, ACallWithAnOlderTimeKeepsNewerDetails)
{
    const DetailMemo::Clock::time_point earlier{std::chrono::hours(1)};
    const DetailMemo::Clock::time_point kept = earlier + milliseconds(1);
    const std::string otherPath = kPath + "2";
    const struct {
        const char* what;
        std::function<void(DetailMemo&)> call;
    } otherCalls[] = {
        {"another device's detail kept", [&](DetailMemo& memo) { memo.keep(otherPath, detail(2), earlier); }},
        {"another device's part asked for", [&](DetailMemo& memo) { memo.take(otherPath, Part::Countdown, earlier); }},
    };
    for (const auto& other : otherCalls) {
        SCOPED_TRACE(other.what);
        DetailMemo memo;
        memo.keep(kPath, detail(1), kept);
        other.call(memo);
        const std::optional<qel::JsonObject> countdown = memo.take(kPath, Part::Countdown, kept);
        EXPECT_TRUE(countdown.has_value());
        if (countdown)
            EXPECT_EQ(qel::JsonDocument(*countdown).toString(), qel::JsonDocument(detail(1)).toString());
    }
}

}  // namespace
