/*
 * Pins LogEntry's layout and its forms: member order, the slot order of its virtual operations,
 * its text and JSON output, and how it reads JSON back. The text form starts with the id, adds
 * dateTime only when positive and event only when not negative, then gives the vars, flags and
 * fail parts. The JSON form is compared as jsonText writes it, compact with sorted keys.
 */
#include "model/logentry.h"

#include <sstream>
#include <type_traits>

#include <gtest/gtest.h>

#include "model/record_support.h"

using namespace tarvello;

namespace {

// Pins the widths of the stored event and timestamp, whose members the next test orders.
static_assert(std::is_same_v<std::underlying_type_t<LogEvent>, int32_t>);
static_assert(std::is_same_v<decltype(LogEntry::dateTime), int64_t>);

// The three parts of an entry whose measurements and bits are cleared.
std::string clearedParts()
{
    // The trailing parts are the default text of each sub-record, so these tests follow any change
    // made to them.
    return std::string("vars: {") + DeviceVars().toString() + "},flags: {" + DeviceFlags().toString() +
           "},fail: {" + DeviceFailFlags().toString() + "}";
}

}  // namespace

TEST(LogEntry, MembersKeepTheirOrder)
{
    const LogEntry e;
    // Gives the byte offset of a member from the start of the entry; only the order is checked, so
    // padding may change.
    const auto at = [&e](const void* member) {
        return static_cast<const char*>(member) - reinterpret_cast<const char*>(&e);
    };
    EXPECT_LT(at(&e.id), at(&e.event));
    EXPECT_LT(at(&e.event), at(&e.dateTime));
    EXPECT_LT(at(&e.dateTime), at(&e.vars));
    EXPECT_LT(at(&e.vars), at(&e.flags));
    EXPECT_LT(at(&e.flags), at(&e.fail));
}

TEST(LogEntry, VirtualOperationsInSlotOrder)
{
    // LogEntry's own virtual operations must take slots 4 to 7 in this order. Code built
    // separately calls them through these slots.
    expectSlotsFromFour({vtableSlot(&LogEntry::operator=), vtableSlot(&LogEntry::clear), vtableSlot(&LogEntry::fromJson),
                         vtableSlot(&LogEntry::toJson)});
}

TEST(LogEntry, DefaultForms)
{
    const LogEntry entry;
    // A default entry has an empty id, so JSON leaves the id out. flags and fail write only their
    // set bits and are empty objects here, while vars writes its full default form.
    expectForms(entry, "id=," + clearedParts(),
                "{\"dateTime\":0,\"event\":-1,\"fail\":{},\"flags\":{},\"vars\":" +
                    jsonText(DeviceVars().toJson()) + "}");
}

TEST(LogEntry, TextItemsForTimeAndEvent)
{
    const struct {
        int64_t dateTime;
        int32_t event;
        std::string head;
    } cases[] = {
        {0, -1, "id=A1B2C3D4E5,"},
        {0, 0, "id=A1B2C3D4E5,event=0,"},
        {-5, 17, "id=A1B2C3D4E5,event=17,"},
        {1700000000123, -1, "id=A1B2C3D4E5,dateTime=2023/11/14 22:13:20.123,"},
        {1700000000123, 1, "id=A1B2C3D4E5,dateTime=2023/11/14 22:13:20.123,event=1,"},
    };
    // dateTime values of -5 and 0 are left out of the text, and event -1 is left out. JSON carries
    // event in every case, as a number.
    for (const auto& c : cases) {
        LogEntry entry;
        entry.id = "A1B2C3D4E5";
        entry.dateTime = c.dateTime;
        entry.event = static_cast<LogEvent>(c.event);
        EXPECT_EQ(entry.toString(), c.head + clearedParts());
        EXPECT_EQ(entry.toJson().value("event").toDouble(), c.event);
    }

    std::ostringstream out;
    // Streaming a LogEvent prints its number whatever the value, as in -1 and 42.
    out << static_cast<LogEvent>(-1) << ' ' << LogEvent::EngineStopped << ' ' << static_cast<LogEvent>(42);
    EXPECT_EQ(out.str(), "-1 1 42");
}

TEST(LogEntry, IdOnlyWithTheFullDeviceLength)
{
    const struct {
        const char* id;
        bool written;
    } cases[] = {{"", false}, {"A1B2C3D4E", false}, {"A1B2C3D4E5", true}, {"A1B2C3D4E5F", false}};
    for (const auto& c : cases) {
        LogEntry entry;
        entry.id = c.id;
        EXPECT_EQ(entry.toJson().contains("id"), c.written) << c.id;
        LogEntry read;
        read.fromJson(entry.toJson());
        EXPECT_EQ(read.id, c.written ? c.id : "");
    }
}

TEST(LogEntry, RoundTrip)
{
    LogEntry entry;
    entry.id = "A1B2C3D4E5";
    entry.event = static_cast<LogEvent>(23);
    entry.dateTime = 1700000000123;
    entry.vars.vInput = 0;
    entry.vars.vBattery = 12.5f;
    entry.vars.lineSense = 3;
    entry.flags.opBattery = true;
    entry.fail.endBattery = true;

    // Only the keys up to the id are pinned here; vars follows in key order and is covered by the
    // round trip.
    const std::string json = jsonText(entry.toJson());
    EXPECT_NE(json.find("\"dateTime\":1700000000123,\"event\":23,\"fail\":{\"endBattery\":1},"
                        "\"flags\":{\"opBattery\":1},\"id\":\"A1B2C3D4E5\""),
              std::string::npos)
        << json;

    expectJsonRoundTrip(entry);

    const LogEntry copy(entry);
    EXPECT_EQ(copy.toString(), entry.toString());
    LogEntry assigned;
    assigned = copy;
    EXPECT_EQ(assigned.toString(), entry.toString());
}

TEST(LogEntry, MissingKeysReadAsZero)
{
    LogEntry entry;
    // dateTime given as the text "1700000000123.9" still reads as the integer 1700000000123,
    // dropping the fraction. The missing event reads as EngineStarted, not as the default -1.
    entry.fromJson(parseObject(R"({"id":"A1B2C3D4E5","dateTime":"1700000000123.9","flags":{"loBattery":1}})"));
    EXPECT_EQ(entry.event, LogEvent::EngineStarted);
    EXPECT_EQ(entry.dateTime, 1700000000123);
    EXPECT_TRUE(entry.flags.loBattery);
    EXPECT_EQ(entry.vars.lineSense, 0);
    EXPECT_EQ(entry.vars.shutdownTimer, 0);
    EXPECT_EQ(entry.vars.nightoffTimer, 0);
}
