/*
 * Pins the text, JSON, copy and clear forms of the device settings records: shutdown, schedule,
 * dial and mail configuration and the event list. Each test builds a record by assigning members
 * or by calling fromJson on a parseObject result, then compares toString with jsonText output, so
 * expected JSON is compact with sorted keys while toString keeps each record's own member order.
 * The static asserts fix member types that the wrap-around and truncation cases rely on.
 * DEFAULT_SHUT_TEXT and DEFAULT_SHUT_JSON hold the default shutdown forms that several tests
 * share.
 */
#include "model/devicesettings.h"

#include <type_traits>

#include <gtest/gtest.h>

#include "model/record_support.h"
#include "qel/exception.h"

using namespace tarvello;

namespace {

// Being uint32_t is why a JSON -1 reads back as 4294967295 in the wrapping cases below.
static_assert(std::is_same_v<decltype(DeviceShutCfg::enabled), uint32_t>);
static_assert(std::is_same_v<decltype(DeviceSchedule::specific), bool>);
static_assert(std::is_same_v<decltype(DeviceEventApp::stateValue), int32_t>);
static_assert(std::is_same_v<decltype(DeviceEventApp::idEvent10), uint32_t>);
static_assert(std::is_same_v<decltype(DeviceMailCfg::to), std::vector<std::string>>);

const char* const DEFAULT_SHUT_TEXT =
    "shutdown: {id=, \nenabled=0, \ncounterManual=20, \ncounterOpBattery=30, \ncounterLoBattery=20, \n"
    "counterFailure=20, \ncounterTimer=20, \ncounterDasko=10, \ncounterBatLevel=10, \nremCtrlDelay=1000}, \n"
    "device: {devShutEnabled=1, \ndevShutTimer=120, \ndevstandByKeep=0}\n"
    "client: {cliShutEnabled=1, \ncliHibernate=1, \ncliShutTimer=5, \ncliRun=\"\"}";

// Unlike the mail record, every shutdown member is written by default, including the empty id and
// cliRun.
const char* const DEFAULT_SHUT_JSON =
    "{\"cliHibernate\":1,\"cliRun\":\"\",\"cliShutEnabled\":1,\"cliShutTimer\":5,\"counterBatLevel\":10,"
    "\"counterDasko\":10,\"counterFailure\":20,\"counterLoBattery\":20,\"counterManual\":20,"
    "\"counterOpBattery\":30,\"counterTimer\":20,\"devShutEnabled\":1,\"devShutTimer\":120,"
    "\"devStandByKeep\":0,\"enabled\":0,\"id\":\"\",\"remCtrlDelay\":1000}";

}  // namespace

TEST(DeviceSettings, VirtualOperationsInSlotOrder)
{
    using E = DeviceEventApp;
    // DeviceEventApp has a fifth virtual, toStringJson, right after toJson.
    expectSlotsFromFour({vtableSlot(&E::operator=), vtableSlot(&E::clear), vtableSlot(&E::fromJson),
                         vtableSlot(&E::toJson), vtableSlot(&E::toStringJson)});
    expectSlotsFromFour({vtableSlot(&DeviceMailCfg::operator=), vtableSlot(&DeviceMailCfg::clear),
                         vtableSlot(&DeviceMailCfg::fromJson), vtableSlot(&DeviceMailCfg::toJson)});
}

TEST(DeviceShutCfg, DefaultForms)
{
    const DeviceShutCfg shut;
    expectForms(shut, DEFAULT_SHUT_TEXT, DEFAULT_SHUT_JSON);
}

TEST(DeviceShutCfg, GroupsAreReadOnlyWhileTheirSwitchIsOn)
{
    // Every group value differs from its default, so whether a group was read shows in the result.
    const std::string groups =
        R"("counterManual":60,"counterOpBattery":5,"devStandByKeep":1,"devShutTimer":30,)"
        R"("cliHibernate":0,"cliShutTimer":9,"cliRun":"/usr/bin/save-work")";
    // Counters are read only when enabled is on, the device group only when enabled and
    // devShutEnabled are both on, and the client group only when enabled and cliShutEnabled are
    // both on; otherwise each keeps its default. The fifth case reads counterManual 60 and
    // devShutTimer 30 but leaves cliShutTimer at 5. enabled 2 and "true" store 1, "TRUE", "1" and
    // 7 turn a switch on, and a missing switch counts as off.
    const struct {
        std::string switches;
        uint32_t enabled, counterManual, devStandByKeep, devShutTimer, cliHibernate, cliShutTimer;
        const char* cliRun;
    } cases[] = {
        {R"("enabled":0,"devShutEnabled":1,"cliShutEnabled":1)", 0, 20, 0, 120, 1, 5, ""},
        {R"("enabled":false)", 0, 20, 0, 120, 1, 5, ""},
        {R"("devShutEnabled":1)", 0, 20, 0, 120, 1, 5, ""},
        {R"("enabled":1,"devShutEnabled":0,"cliShutEnabled":0)", 1, 60, 0, 120, 1, 5, ""},
        {R"("enabled":true,"devShutEnabled":1,"cliShutEnabled":0)", 1, 60, 1, 30, 1, 5, ""},
        {R"("enabled":2,"devShutEnabled":"TRUE","cliShutEnabled":"1")", 1, 60, 1, 30, 0, 9, "/usr/bin/save-work"},
        {R"("enabled":"true","devShutEnabled":0,"cliShutEnabled":7)", 1, 60, 0, 120, 0, 9, "/usr/bin/save-work"},
    };
    for (const auto& c : cases) {
        DeviceShutCfg shut;
        // id is read whatever the switches say.
        shut.fromJson(parseObject("{\"id\":\"A1B2C3D4E5\"," + c.switches + "," + groups + "}"));
        SCOPED_TRACE(c.switches);
        EXPECT_EQ(shut.id, "A1B2C3D4E5");
        EXPECT_EQ(shut.enabled, c.enabled);
        EXPECT_EQ(shut.counterManual, c.counterManual);
        EXPECT_EQ(shut.devStandByKeep, c.devStandByKeep);
        EXPECT_EQ(shut.devShutTimer, c.devShutTimer);
        EXPECT_EQ(shut.cliHibernate, c.cliHibernate);
        EXPECT_EQ(shut.cliShutTimer, c.cliShutTimer);
        EXPECT_EQ(shut.cliRun, c.cliRun);
    }
}

TEST(DeviceShutCfg, RoundTripAndWrappingNumbers)
{
    DeviceShutCfg shut;
    shut.id = "A1B2C3D4E5";
    shut.enabled = 1;
    shut.counterOpBattery = 7;
    shut.devStandByKeep = 1;
    shut.cliRun = "echo \"bye\"";
    // cliRun holds quotes, so the round trip also covers escaping.
    expectJsonRoundTrip(shut);

    DeviceShutCfg read;
    // -1 wraps to 4294967295, 4294967296.7 truncates and wraps to 0, and the string "250" reads as
    // 250.
    read.fromJson(parseObject(R"({"enabled":1,"counterManual":-1,"counterFailure":4294967296.7,"remCtrlDelay":"250"})"));
    EXPECT_EQ(read.counterManual, 4294967295U);
    EXPECT_EQ(read.counterFailure, 0U);
    EXPECT_EQ(read.remCtrlDelay, 250U);
    EXPECT_EQ(read.counterDasko, 0U);  // missing key: 0, not the default
}

TEST(DeviceShutCfg, CopiesEveryMember)
{
    DeviceShutCfg shut;
    shut.fromJson(parseObject(R"({"id":"x","enabled":1,"counterDasko":3,"cliShutEnabled":1,"cliRun":"run"})"));
    DeviceShutCfg copy(shut);
    EXPECT_EQ(copy.toString(), shut.toString());
    DeviceShutCfg assigned;
    assigned = shut;
    EXPECT_EQ(assigned.toString(), shut.toString());
    assigned.clear();
    // clear restores the defaults, not zeros as a read of empty JSON would give.
    EXPECT_EQ(assigned.toString(), DEFAULT_SHUT_TEXT);
}

TEST(DeviceSchedule, MasksFromDayAndMonthNumbers)
{
    // Day n sets bit n-1: [1,3,5] gives 1+4+16 = 21 and [8] gives 128. 0 sets nothing, "2" and 2.9
    // both set bit 1 and repeating it adds nothing, [31], [63] and [-1] all give 0xC0000000, and a
    // non-array or empty array gives 0.
    const struct {
        const char* days;
        uint32_t mask;
    } cases[] = {
        {"[1,3,5]", 21},
        {"[1,2,3,4,5,6,7]", 127},
        {"[8]", 128},
        {"[31]", 0xC0000000},
        {"[63]", 0xC0000000},
        {"[0,0]", 0},
        {"[-1]", 0xC0000000},
        {"[\"2\",2.9]", 2},
        {"5", 0},
        {"[]", 0},
    };
    for (const auto& c : cases) {
        DeviceSchedule schedule;
        schedule.fromJson(parseObject(std::string("{\"allweekday\":") + c.days + ",\"allmonth\":" + c.days + "}"));
        EXPECT_EQ(schedule.allWeekDay, c.mask) << c.days;
        EXPECT_EQ(schedule.allMonth, c.mask) << c.days;
    }

    // Weekdays take the first seven entries, months the first twelve.
    DeviceSchedule schedule;
    // The eighth weekday entry 2 is ignored, leaving bit 0, and month 13 is ignored, leaving 1 to
    // 12 as 4095.
    schedule.fromJson(parseObject(R"({"allweekday":[1,1,1,1,1,1,1,2],"allmonth":[1,2,3,4,5,6,7,8,9,10,11,12,13]})"));
    EXPECT_EQ(schedule.allWeekDay, 1U);
    EXPECT_EQ(schedule.allMonth, 4095U);
}

TEST(DeviceSchedule, JsonWritesMasksAsNumbersAndReadsThemBackEmpty)
{
    DeviceSchedule schedule;
    schedule.fromJson(parseObject(R"({"id":"A1B2C3D4E5","option":1,"year":2024,"month":2,"day":29,"houron":7,)"
                                  R"("minon":30,"utcon":1030,"houroff":22,"minoff":5,"utcoff":105,)"
                                  R"("allweekday":[1,3,5],"allmonth":[12],"idList":4,"status":1})"));
    // idList is not read from JSON; status is not either, since it prints 0 below.
    EXPECT_EQ(schedule.idList, 0U);
    // Masks are written as plain numbers, specific goes out under "option", and idList, status and
    // activeDay are not written.
    EXPECT_EQ(jsonText(schedule.toJson()),
              "{\"allmonth\":2048,\"allweekday\":21,\"day\":29,\"houroff\":22,\"houron\":7,\"id\":\"A1B2C3D4E5\","
              "\"minoff\":5,\"minon\":30,\"month\":2,\"option\":1,\"utcoff\":105,\"utcon\":1030,\"year\":2024}");
    EXPECT_EQ(schedule.toString(),
              "schedule: {id=A1B2C3D4E5, \nidList=0, \nstatus=0, \nactiveDay=0, \nspecific=1, \nyear=2024, \n"
              "month=2, \nday=29, \nhourOn=7, \nminOn=30, \nutcOn=1030, \nhourOff=22, \nminOff=5, \nutcOff=105, \n"
              "allWeekDay=21, \nallMonth=2048}\n");

    DeviceSchedule read;
    // Reading the written form keeps the scalar members, but the masks come back 0 because a
    // number is not a day list.
    read.fromJson(schedule.toJson());
    EXPECT_TRUE(read.specific);
    EXPECT_EQ(read.utcOff, 105U);
    EXPECT_EQ(read.allWeekDay, 0U);
    EXPECT_EQ(read.allMonth, 0U);
}

TEST(DeviceDialCfg, FormsAndRoundTrip)
{
    DeviceDialCfg dial;
    dial.id = "A1B2C3D4E5";
    dial.trigger = 2;
    dial.phone1 = "+55 11 5555-0101";
    dial.phone8 = "190";
    // Empty phone numbers are still written as "" in the JSON form.
    expectForms(dial,
                "id=A1B2C3D4E5, \ntrigger=2, \ntriggerTmr=0, \noutputTmr=0, \nphone1=+55 11 5555-0101, \nphone2=, \n"
                "phone3=, \nphone4=, \nphone5=, \nphone6=, \nphone7=, \nphone8=190",
                "{\"id\":\"A1B2C3D4E5\",\"outputTmr\":0,\"phone1\":\"+55 11 5555-0101\",\"phone2\":\"\","
                "\"phone3\":\"\",\"phone4\":\"\",\"phone5\":\"\",\"phone6\":\"\",\"phone7\":\"\",\"phone8\":\"190\","
                "\"trigger\":2,\"triggerTmr\":0}");
    expectJsonRoundTrip(dial);
}

TEST(DeviceMailCfg, DefaultForms)
{
    const DeviceMailCfg mail;
    EXPECT_TRUE(mail.to.empty());
    // Empty strings are left out of the default JSON, and with no recipients the text ends right
    // after "enable=1,".
    expectForms(mail,
                "mail: {id=,server=,port=587,from=no-reply@tarvello.local,auth=0,username=,password=,secure=1,test=0,"
                "enable=1,}",
                "{\"auth\":0,\"enable\":1,\"from\":\"no-reply@tarvello.local\",\"port\":587,\"secure\":1,\"test\":0}");
}

TEST(DeviceMailCfg, RecipientsAndMaskedPassword)
{
    DeviceMailCfg mail;
    mail.fromJson(parseObject(R"({"id":"A1B2C3D4E5","server":"smtp.example.org","port":465,"auth":true,)"
                              R"("username":"ops","password":"s3cr3","to1":"a@example.org","to3":"c@example.org",)"
                              R"("cc":"boss@example.org"})"));
    // to1 and to3 give a five-entry list with empty slots; cc and bcc hold one entry each, bcc an
    // empty one. Missing from, secure and enable read as empty and 0, not their defaults.
    ASSERT_EQ(mail.to.size(), 5U);
    ASSERT_EQ(mail.cc.size(), 1U);
    ASSERT_EQ(mail.bcc.size(), 1U);
    EXPECT_EQ(mail.from, "");
    EXPECT_EQ(mail.secure, 0U);
    // The text form masks the password while the JSON keeps it; JSON leaves out empty recipient
    // slots and the empty bcc.
    expectForms(mail,
                "mail: {id=A1B2C3D4E5,server=smtp.example.org,port=465,from=,auth=1,username=ops,password=*****,"
                "secure=0,test=0,enable=0,to: {a@example.org,,c@example.org,,}, cc: {boss@example.org}, bcc: {}}",
                "{\"auth\":1,\"cc\":\"boss@example.org\",\"enable\":0,\"id\":\"A1B2C3D4E5\",\"password\":\"s3cr3\","
                "\"port\":465,\"secure\":0,\"server\":\"smtp.example.org\",\"test\":0,\"to1\":\"a@example.org\","
                "\"to3\":\"c@example.org\",\"username\":\"ops\"}");

    DeviceMailCfg copy;
    copy = mail;
    EXPECT_EQ(copy.to, mail.to);
    EXPECT_EQ(copy.cc, mail.cc);
}

TEST(DeviceMailCfg, OutOfRangeValuesAreKeptButNotServed)
{
    DeviceMailCfg mail;
    mail.port = 65536;
    mail.auth = 2;
    mail.test = 4294967295U;
    // A port above 65535, auth 2 and test 4294967295 are left out of the JSON while the members
    // keep their values.
    const std::string json = jsonText(mail.toJson());
    EXPECT_EQ(json, "{\"enable\":1,\"from\":\"no-reply@tarvello.local\",\"secure\":1}");
    EXPECT_EQ(mail.port, 65536U);

    // A short recipient list writes the entries it has.
    mail.to = {"a@example.org", "b@example.org"};
    EXPECT_EQ(jsonText(mail.toJson()),
              "{\"enable\":1,\"from\":\"no-reply@tarvello.local\",\"secure\":1,\"to1\":\"a@example.org\","
              "\"to2\":\"b@example.org\"}");
}

TEST(DeviceEventApp, TextAndJsonForms)
{
    DeviceEventApp events;
    events.dateEvent1 = 1700000000;
    events.idEvent1 = 12;
    events.idEvent10 = 3;
    std::string text = "dateEvent1=1700000000,idEvent1=12";
    std::string pairs = "\"dateEvent1\":1700000000,\"idEvent1\":12";
    // Entries 2 to 9 are zero and entry 10 carries id 3, so the expected text covers every slot in
    // order.
    for (int n = 2; n <= 10; ++n) {
        const std::string code = n == 10 ? "3" : "0";
        text += ",dateEvent" + std::to_string(n) + "=0,idEvent" + std::to_string(n) + "=" + code;
        pairs += ",\"dateEvent" + std::to_string(n) + "\":0,\"idEvent" + std::to_string(n) + "\":" + code;
    }
    EXPECT_EQ(events.toString(), text);
    // With an empty id, toStringJson writes no id key and lists entries in slot order, not sorted.
    EXPECT_EQ(events.toStringJson(), "{" + pairs + "}");
    // Both sides go through parseObject and jsonText so key order cannot affect the comparison.
    EXPECT_EQ(jsonText(events.toJson()), jsonText(parseObject("{" + pairs + "}")));

    events.id = "A1B2C3D4E5";
    EXPECT_EQ(events.toStringJson(), "{\"id\":\"A1B2C3D4E5\"," + pairs + "}");
    EXPECT_EQ(jsonText(events.toJson()), jsonText(parseObject(events.toStringJson())));
    // toString never shows the id.
    EXPECT_EQ(events.toString(), text);

    // An id that needs escaping still gives valid JSON.
    events.id = "A\"1\\";
    EXPECT_EQ(parseObject(events.toStringJson()).value("id").toStr(), "A\"1\\");
}

TEST(DeviceEventApp, StateMembersCopyButNeverReadFromJson)
{
    DeviceEventApp events;
    events.stateValue = 7;
    events.stateCount = 2;
    events.linkCount = 3;
    events.stateFlag = true;
    events.linkDown = true;
    // The copy constructor carries the state members along with the event slots.
    const DeviceEventApp copy(events);
    EXPECT_EQ(copy.stateValue, 7);
    EXPECT_EQ(copy.linkCount, 3);
    EXPECT_TRUE(copy.linkDown);

    // fromJson ignores the state keys: stateValue resets to 1000 and the other state members to
    // zero or false, while -1 wraps and "99" reads as 99.
    events.fromJson(parseObject(R"({"idEvent1":-1,"dateEvent2":"99","stateValue":5,"linkDown":1})"));
    EXPECT_EQ(events.idEvent1, 4294967295U);
    EXPECT_EQ(events.dateEvent2, 99U);
    EXPECT_EQ(events.stateValue, 1000);
    EXPECT_EQ(events.stateCount, 0);
    EXPECT_EQ(events.linkCount, 0);
    EXPECT_FALSE(events.stateFlag);
    EXPECT_FALSE(events.linkDown);
}
