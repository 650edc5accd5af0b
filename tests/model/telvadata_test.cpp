/*
 * Tests three records: TelvaData, Computer and TelvaFlagsComparator. For each one they check the
 * order of its virtual members, and for TelvaData its memory layout, defaults, text form, clear
 * and copies. For Computer they check when it counts as empty, its text form and its JSON both
 * ways. For the comparator they feed update(previous, current) two Device snapshots and check that
 * each bit that changed lands in the right on or off set for status flags or faults. Each later
 * update replaces the earlier result.
 */
#include "model/telvadata.h"

#include <cstdint>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "model/record_support.h"

using tarvello::Computer;
using tarvello::Device;
using tarvello::DeviceFailFlags;
using tarvello::DeviceFlags;
using tarvello::Regressive;
using tarvello::ShutdownCause;
using tarvello::TelvaData;
using tarvello::TelvaFlagsComparator;

namespace {

// The six causes the clear test checks one at a time. ShutdownCause::None is not among them.
const ShutdownCause COUNTED_CAUSES[] = {ShutdownCause::Manual,   ShutdownCause::EndAutonomy,
                                        ShutdownCause::LoBattery, ShutdownCause::Failure,
                                        ShutdownCause::Scheduled, ShutdownCause::Daskor};

// Turns a member's address into an integer, so that addresses can be ordered with EXPECT_LT and
// offset by sizes.
std::uintptr_t addressOf(const void* member)
{
    return reinterpret_cast<std::uintptr_t>(member);
}

TEST(TelvaData, VirtualOperationsInSlotOrder)
{
    // Each list gives the slot of every virtual member in the order the slots must follow: two for
    // TelvaData, five for Computer and seven for the comparator.
    expectSlotsFromFour({vtableSlot(&TelvaData::operator=), vtableSlot(&TelvaData::clear)});
    expectSlotsFromFour({vtableSlot(&Computer::operator=), vtableSlot(&Computer::clear), vtableSlot(&Computer::empty),
                         vtableSlot(&Computer::fromJson), vtableSlot(&Computer::toJson)});
    using Comparator = TelvaFlagsComparator;
    expectSlotsFromFour({vtableSlot(&Comparator::operator=), vtableSlot(&Comparator::clear),
                         vtableSlot(&Comparator::update), vtableSlot(&Comparator::getFailOn),
                         vtableSlot(&Comparator::getFailOff), vtableSlot(&Comparator::getFlagsOn),
                         vtableSlot(&Comparator::getFlagsOff)});
}

TEST(TelvaData, MembersKeepTheirOrderCountdownsAfterSettings)
{
    const TelvaData data;
    // The order the members must lie in memory. It is not the order of the text form, which prints
    // regressiveCounter after both Regressive members, so layout and text are checked separately.
    const std::uintptr_t members[] = {
        addressOf(&data.actualState),       addressOf(&data.oldState),
        addressOf(&data.config),            addressOf(&data.shutCfg),
        addressOf(&data.regressiveCounter), addressOf(&data.actualRegressive),
        addressOf(&data.oldRegressive),     addressOf(&data.remoteCtrlTimer),
    };
    // Each address must be above the one before it. The streamed index names the first member that
    // is out of order.
    for (std::size_t i = 1; i < std::size(members); ++i) {
        EXPECT_LT(members[i - 1], members[i]) << "member " << i;
    }
    // remoteCtrlTimer must fill the object's last eight bytes, with nothing after it. If sizeof
    // data is S, the timer must start at offset S - 8.
    EXPECT_EQ(addressOf(&data.remoteCtrlTimer) + sizeof(int64_t), addressOf(&data) + sizeof data);
}

TEST(TelvaData, DefaultsAreIdle)
{
    const TelvaData data;
    // -1 stands for no remote-control timer. clear puts it back to -1 as well.
    EXPECT_EQ(data.remoteCtrlTimer, -1);
    EXPECT_EQ(data.regressiveCounter.value().cause(), ShutdownCause::None);
    EXPECT_FALSE(data.regressiveCounter.isActive());
    EXPECT_EQ(data.actualRegressive.cause(), ShutdownCause::None);
    EXPECT_EQ(data.config.name, "AUTO");
}

TEST(TelvaData, TextListsMembersWithCountdownsAfterSettings)
{
    TelvaData data;
    data.remoteCtrlTimer = 1234567890123;
    // A running countdown makes actualRegressive's text differ from its default, so a member
    // printed from the wrong field would show.
    data.actualRegressive.startAt(60000, 5);
    // regressiveCounter comes after oldRegressive in the text. remoteCtrlTimer uses "=" instead of
    // braces, and the last line has no comma or newline.
    const std::string expected =
        "actualState: {" + data.actualState.toStr() + "},\n" +
        "oldState: {" + data.oldState.toStr() + "},\n" +
        "config: {" + data.config.toStr() + "},\n" +
        "shutCfg: {" + data.shutCfg.toStr() + "},\n" +
        "actualRegressive: {" + data.actualRegressive.toStr() + "},\n" +
        "oldRegressive: {" + data.oldRegressive.toStr() + "},\n" +
        "regressiveCounter: {" + data.regressiveCounter.toStr() + "},\n" +
        "remoteCtrlTimer = 1234567890123";
    EXPECT_EQ(data.toString(), expected);
    // The countdowns' texts end their lines themselves.
    EXPECT_NE(data.toString().find("\n},\noldRegressive: {"), std::string::npos);
}

TEST(TelvaData, ClearStopsCountdownsAndKeepsTheirCauses)
{
    TelvaData data;
    // Each member is moved off its default first, so that clear has something to undo in every one
    // of them.
    data.regressiveCounter.start(ShutdownCause::LoBattery, 30000);
    data.actualRegressive = Regressive(ShutdownCause::Failure);
    data.actualRegressive.startAt(1000, 1);
    data.oldRegressive = data.actualRegressive;
    data.remoteCtrlTimer = 99;
    data.config.family = 3;
    data.shutCfg.id = "ups";
    data.actualState.id = "ups";
    ASSERT_TRUE(data.regressiveCounter.isActive(ShutdownCause::LoBattery));

    // clear returns every member to its default, except that the two Regressive members stop but
    // keep their Failure cause.
    data.clear();
    for (ShutdownCause cause : COUNTED_CAUSES) {
        EXPECT_FALSE(data.regressiveCounter.isActive(cause));
    }
    // Comparing text with a freshly built counter also catches leftover state that isActive does
    // not report.
    EXPECT_EQ(data.regressiveCounter.toString(), tarvello::RegressiveCounter().toString());
    EXPECT_FALSE(data.actualRegressive.isActive());
    EXPECT_EQ(data.actualRegressive.cause(), ShutdownCause::Failure);
    EXPECT_EQ(data.oldRegressive.cause(), ShutdownCause::Failure);
    EXPECT_EQ(data.remoteCtrlTimer, -1);
    EXPECT_EQ(data.config.family, -1);
    EXPECT_EQ(data.shutCfg.id, "");
    EXPECT_EQ(data.actualState.id, "");
}

TEST(TelvaData, CopiesKeepRunningCountdownsWithTheirStart)
{
    TelvaData source;
    source.regressiveCounter.start(ShutdownCause::Manual, 60000);
    source.actualRegressive.startAt(60000, 1000);
    // A nested map entry, so the copy has to carry the config's containers too and not only its
    // scalar fields.
    source.config.vars["v"].set("V", "1");
    source.remoteCtrlTimer = 7;

    TelvaData assigned;
    // Both copy construction and assignment are checked, since the record's operator= is virtual
    // and could differ from the copy constructor.
    assigned = source;
    for (const TelvaData& copy : {TelvaData(source), assigned}) {
        EXPECT_EQ(copy.toString(), source.toString());
        EXPECT_TRUE(copy.regressiveCounter.isActive(ShutdownCause::Manual));
        EXPECT_EQ(copy.actualRegressive.initial(), 1000u);
        EXPECT_EQ(copy.regressiveCounter.value().initial(), source.regressiveCounter.value().initial());
    }
    // Resetting the assigned copy leaves the source running, so each copy holds its own counter
    // state.
    assigned.regressiveCounter.reset();
    EXPECT_TRUE(source.regressiveCounter.isActive(ShutdownCause::Manual));
}

// Sets every field to a non-default value, so each one appears in both the text and the JSON.
Computer fullComputer()
{
    Computer computer;
    computer.monVersion = "1.1.0";
    computer.apiVersion = "1.1";
    computer.osVersion = "Linux x86_64";
    computer.hostname = "host";
    computer.ip = "10.0.0.2";
    computer.port = 4470;
    computer.upTime = 1700000000123;
    return computer;
}

TEST(Computer, ClearedRecordIsUnknownEverywhere)
{
    Computer computer = fullComputer();
    EXPECT_FALSE(computer.empty());
    computer.clear();
    EXPECT_TRUE(computer.empty());
    // A cleared record prints <unknown> for each of the seven fields and writes an empty JSON
    // object.
    expectForms(computer,
                "monVersion=<unknown>,apiVersion=<unknown>,osVersion=<unknown>,hostname=<unknown>,"
                "ip=<unknown>,port=<unknown>,upTime=<unknown>",
                "{}");
    EXPECT_EQ(fullComputer().toString(),
              "monVersion=1.1.0,apiVersion=1.1,osVersion=Linux x86_64,hostname=host,ip=10.0.0.2,"
              "port=4470,upTime=1700000000123");
}

TEST(Computer, AnySingleFieldMakesItNonEmpty)
{
    // Each setter changes exactly one field. upTime = -1 still makes the record non-empty, so -1
    // is not the unset marker for upTime.
    const std::function<void(Computer&)> setters[] = {
        [](Computer& c) { c.monVersion = "x"; }, [](Computer& c) { c.apiVersion = "x"; },
        [](Computer& c) { c.osVersion = "x"; },  [](Computer& c) { c.hostname = "x"; },
        [](Computer& c) { c.ip = "x"; },         [](Computer& c) { c.port = 1; },
        [](Computer& c) { c.upTime = -1; },
    };
    for (const auto& set : setters) {
        Computer computer;
        set(computer);
        EXPECT_FALSE(computer.empty()) << computer.toString();
    }
}

TEST(Computer, JsonLeavesOutEmptyValues)
{
    Computer computer;
    computer.port = 4470;
    // Unknown fields are left out of the JSON entirely. The full record's keys come out in
    // alphabetical order.
    EXPECT_EQ(jsonText(computer.toJson()), R"({"port":4470})");
    EXPECT_EQ(jsonText(fullComputer().toJson()),
              R"({"apiVersion":"1.1","hostname":"host","ip":"10.0.0.2","monVersion":"1.1.0",)"
              R"("osVersion":"Linux x86_64","port":4470,"upTime":1700000000123})");
}

TEST(Computer, ReadingJsonClearsFirst)
{
    Computer computer = fullComputer();
    // fromJson returns the same object. A port of 4470.9 is read as 4470, and every field missing
    // from the JSON ends up unknown, because the record is cleared before reading.
    EXPECT_EQ(&computer.fromJson(parseObject(R"({"port":4470.9})")), &computer);
    Computer expected;
    expected.port = 4470;
    EXPECT_EQ(computer.toString(), expected.toString());

    computer.fromJson(parseObject("{}"));
    EXPECT_TRUE(computer.empty());

    computer.fromJson(fullComputer().toJson());
    EXPECT_EQ(computer.toString(), fullComputer().toString());
    // The numeric strings "8080" and "12" are read as numbers, and the number 5 for hostname is
    // read as the text "5".
    computer.fromJson(parseObject(R"({"port":"8080","upTime":"12","hostname":5})"));
    EXPECT_EQ(computer.toString(),
              "monVersion=<unknown>,apiVersion=<unknown>,osVersion=<unknown>,hostname=5,"
              "ip=<unknown>,port=8080,upTime=12");
}

// One bit in each snapshot, and the sets that must show it.
struct TransitionCase {
    // turnedOn holds only for false to true, and turnedOff only for true to false.
    bool before;
    bool after;
    bool turnedOn;
    bool turnedOff;
};

class FlagTransitions : public testing::TestWithParam<TransitionCase> {};

// The same transition is applied to a status bit (opBattery) and a fault bit (overload), so each
// must show up only in its own kind of set and no other bit may appear.
TEST_P(FlagTransitions, StatusAndFaultBitsLandInTheirOwnSets)
{
    const TransitionCase& c = GetParam();
    Device previous;
    Device current;
    previous.flags.opBattery = c.before;
    current.flags.opBattery = c.after;
    previous.fail.overload = c.before;
    current.fail.overload = c.after;

    TelvaFlagsComparator comparator;
    comparator.update(previous, current);

    DeviceFlags flagSet;
    flagSet.opBattery = true;
    DeviceFailFlags failSet;
    failSet.overload = true;
    // The text of an empty set is the reference for "no bit set".
    const std::string noFlags = DeviceFlags().toString();
    const std::string noFails = DeviceFailFlags().toString();
    EXPECT_EQ(comparator.getFlagsOn().toString(), c.turnedOn ? flagSet.toString() : noFlags);
    EXPECT_EQ(comparator.getFlagsOff().toString(), c.turnedOff ? flagSet.toString() : noFlags);
    EXPECT_EQ(comparator.getFailOn().toString(), c.turnedOn ? failSet.toString() : noFails);
    EXPECT_EQ(comparator.getFailOff().toString(), c.turnedOff ? failSet.toString() : noFails);
}

INSTANTIATE_TEST_SUITE_P(Bits, FlagTransitions,
                         testing::Values(TransitionCase{false, false, false, false},
                                         TransitionCase{false, true, true, false},
                                         TransitionCase{true, false, false, true},
                                         TransitionCase{true, true, false, false}));

// The TAV_DEVICE_FLAGS and TAV_DEVICE_FAIL_FLAGS lists expand the setter once per bit, so a bit
// added to either list is covered without changing this test.
Device allBitsSet()
{
    Device device;
#define TAV_SET_FLAG(bit) device.flags.bit = true;
#define TAV_SET_FAIL(bit) device.fail.bit = true;
    TAV_DEVICE_FLAGS(TAV_SET_FLAG)
    TAV_DEVICE_FAIL_FLAGS(TAV_SET_FAIL)
#undef TAV_SET_FAIL
#undef TAV_SET_FLAG
    return device;
}

TEST(TelvaFlagsComparator, EveryBitIsCompared)
{
    const Device all = allBitsSet();
    const Device none;
    TelvaFlagsComparator comparator;
    // Going from nothing to everything must turn on every flag and every fault bit.
    comparator.update(none, all);
    EXPECT_EQ(comparator.getFlagsOn().toString(), all.flags.toString());
    EXPECT_EQ(comparator.getFailOn().toString(), all.fail.toString());
    EXPECT_EQ(comparator.getFlagsOff().toString(), none.flags.toString());

    // A second update keeps only its own result.
    comparator.update(all, none);
    EXPECT_EQ(comparator.getFlagsOn().toString(), none.flags.toString());
    EXPECT_EQ(comparator.getFlagsOff().toString(), all.flags.toString());
    EXPECT_EQ(comparator.getFailOff().toString(), all.fail.toString());

    // The copy keeps the all-to-none result while the original is updated again, so the two share
    // no result state.
    TelvaFlagsComparator copy(comparator);
    comparator.update(all, all);
    EXPECT_EQ(comparator.getFlagsOff().toString(), none.flags.toString());
    EXPECT_EQ(copy.getFlagsOff().toString(), all.flags.toString());
    // clear empties the sets, including the fault-off set that was full.
    copy.clear();
    EXPECT_EQ(copy.getFailOff().toString(), none.fail.toString());
}

TEST(TelvaFlagsComparator, OtherFieldsAreNotCompared)
{
    Device previous;
    Device current;
    // Changing the id and a variable does not count. Only the connected flag shows up, and update
    // leaves previous unchanged.
    current.id = "other";
    current.vars.vInput = 230;
    current.flags.connected = true;
    TelvaFlagsComparator comparator;
    comparator.update(previous, current);
    DeviceFlags connected;
    connected.connected = true;
    EXPECT_EQ(comparator.getFlagsOn().toString(), connected.toString());
    EXPECT_EQ(previous.flags.toString(), DeviceFlags().toString());
}

}  // namespace
