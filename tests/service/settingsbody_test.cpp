/*
 * Tests that SettingsForm::faultOf accepts or refuses a JSON write body for each settings form,
 * returning an empty string when the body is taken and otherwise a fault text that names the
 * fields. Bodies are built from the model records' own toJson output or from hand-written JSON.
 * Each refusal case changes one key of a valid base body by replacing or removing it. Further
 * tests check how several faults are joined into one answer, and that text which is not a JSON
 * object is refused as a whole before any field is looked at.
 */
#include "service/settingsbody.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/clientconfig.h"
#include "model/devicesettings.h"
#include "model/tavconfig.h"

namespace {

using tarvello::SettingsForm;

// The result of fromJson is not checked, so unparsable text gives whatever document the parser
// leaves; the last test feeds exactly such documents to faultOf.
qel::JsonDocument document(const std::string& text)
{
    qel::JsonDocument parsed;
    parsed.fromJson(text);
    return parsed;
}

// Wraps the text in brackets so that a bare scalar such as 5, null or "abc" parses as a
// one-element array; element 0 is then the value itself. For example, value("0.5") parses "[0.5]"
// and returns 0.5.
qel::JsonValue value(const std::string& text) { return document("[" + text + "]").array().at(0); }

// Serializes the body for the message streamed after a failed EXPECT_EQ, so a failure shows the
// exact body that was checked.
std::string text(const qel::JsonObject& object) { return qel::JsonDocument(object).toJson(false); }

// A schedule as writes carry it: the day and month numbers as lists.
qel::JsonObject scheduleWrite(const tarvello::DeviceSchedule& schedule, const std::string& days,
                              const std::string& months)
{
    // Starts from the record's own JSON and swaps in list values, because a write must send days
    // and months as lists: the number 21 is refused below as "not a list of whole numbers".
    qel::JsonObject body = schedule.toJson();
    body.setValue("allweekday", value(days));
    body.setValue("allmonth", value(months));
    return body;
}

// The largest uint32_t; every record holding it in a 32-bit field must still be accepted, while
// one past it is refused.
constexpr uint32_t MAX32 = 4294967295U;

// One body that its form must accept; `what` labels the failure message and `form` refers to one
// of SettingsForm's static forms.
struct Whole {
    const char* what;
    const SettingsForm& form;
    qel::JsonObject body;
};

std::vector<Whole> wholeRecords()
{
    tarvello::TavConfig general;
    tarvello::TavConfig generalZeros;
    // The lower bound: every numeric field at zero must pass, while -1 is refused below as out of
    // range.
    generalZeros.detect = generalZeros.theme = generalZeros.style = 0;
    tarvello::TavConfig generalLargest;
    generalLargest.detect = MAX32;

    tarvello::NotifyConfig notify;
    tarvello::NotifyConfig notifyLargest;
    // The record at its largest must pass in its own form. valSecond is still bounded: 71583 is
    // refused below as past 32 bits of milliseconds, since 71583 × 60000 = 4294980000 >
    // 4294967295.
    notifyLargest.valSecond = MAX32;
    notifyLargest.valPercent = MAX32;

    tarvello::DeviceShutCfg policy;
    tarvello::DeviceShutCfg policyOff;
    policyOff.id = "UPS1";
    // A switched-off policy writes its switches as 0; zero is a valid switch value, unlike 2 or
    // 0.5.
    policyOff.enabled = policyOff.devShutEnabled = policyOff.cliShutEnabled = 0;
    policyOff.counterManual = policyOff.counterOpBattery = policyOff.remCtrlDelay = 0;
    tarvello::DeviceShutCfg policyLargest;
    policyLargest.counterOpBattery = MAX32;
    // This is the largest value the form takes for devShutTimer; 2147483648 and MAX32 are both
    // refused below.
    policyLargest.devShutTimer = 2147483647U;  // the UPS's driver takes the delay as an int
    // A command holding quotes and spaces is plain text to the form; only a NUL inside it is
    // refused.
    policyLargest.cliRun = "logger \"on battery\"";

    tarvello::DeviceSchedule schedule;
    tarvello::DeviceSchedule weekly;
    weekly.id = "UPS1";
    weekly.hourOff = 22;
    // A schedule instant well inside 32 bits; event times of the same size are checked for
    // wholeness below.
    weekly.utcOff = 1765000000;

    tarvello::DeviceDialCfg dial;
    dial.phone1 = "555 0100";

    tarvello::DeviceMailCfg mail;
    tarvello::DeviceMailCfg mailFilled;
    // Filled from JSON with a non-default port 2525 and every address field set, so non-empty
    // texts in each field are checked.
    mailFilled.fromJson(document(R"({"server":"smtp.example","port":2525,"username":"u","password":"p","to1":"a@b","cc":"c@d"})")
                            .object());
    tarvello::DeviceMailCfg mailOutOfItsRange;
    // auth set to 2 is refused below when a body carries it ("a mail switch at 2"), and from is
    // empty; even so, the test expects this record's own JSON to pass.
    mailOutOfItsRange.auth = 2;
    mailOutOfItsRange.from.clear();
    tarvello::DeviceMailCfg mailLowestPort;
    // Ports 1 and 65535 are the accepted edges; 0, 65536 and 70000 are refused below.
    mailLowestPort.port = 1;
    tarvello::DeviceMailCfg mailHighestPort;
    mailHighestPort.port = 65535;

    tarvello::DeviceEventApp events;
    tarvello::DeviceEventApp eventsLargest;
    eventsLargest.id = "UPS1";
    // The first event code and the last event time at MAX32 cover both ends of the event fields.
    eventsLargest.idEvent1 = MAX32;
    eventsLargest.dateEvent10 = MAX32;

    // Besides record output, hand-written bodies check three things: a notification length of 0.5,
    // a schedule as the page sends it with option as false and day and month lists, and user texts
    // as an empty object. The last shows that USER_TEXTS, unlike the other forms here, requires no
    // field.
    return {
        {"general defaults", SettingsForm::GENERAL, general.toJson()},
        {"general zeros", SettingsForm::GENERAL, generalZeros.toJson()},
        {"general largest", SettingsForm::GENERAL, generalLargest.toJson()},
        {"notification defaults", SettingsForm::NOTIFICATION, notify.toJson()},
        {"notification largest", SettingsForm::NOTIFICATION, notifyLargest.toJson()},
        {"notification in part of a minute", SettingsForm::NOTIFICATION,
         document(R"({"option":1,"valPercent":10,"valSecond":0.5})").object()},
        {"policy defaults", SettingsForm::SHUTDOWN, policy.toJson()},
        {"policy switched off, zeros", SettingsForm::SHUTDOWN, policyOff.toJson()},
        {"policy largest", SettingsForm::SHUTDOWN, policyLargest.toJson()},
        {"policy with switches as booleans", SettingsForm::SHUTDOWN,
         [&] {
             qel::JsonObject body = policy.toJson();
             // A switch may arrive as a JSON boolean as well as 0 or 1, so a page sending true or
             // false can save.
             body.setValue("enabled", qel::JsonValue(true));
             body.setValue("cliHibernate", qel::JsonValue(false));
             return body;
         }()},
        {"schedule defaults", SettingsForm::SCHEDULE, scheduleWrite(schedule, "[]", "[]")},
        {"schedule as the page sends it", SettingsForm::SCHEDULE,
         document(R"({"option":false,"year":0,"month":0,"day":0,"houroff":22,"minoff":0,"houron":7,"minon":30,)"
                  R"("utcoff":1765000000,"utcon":1765030000,"allweekday":[2,3,4,5,6],"allmonth":[1,12],"id":"UPS1"})")
             .object()},
        {"schedule with every day and month", SettingsForm::SCHEDULE,
         scheduleWrite(weekly, "[1,2,3,4,5,6,7]", "[1,2,3,4,5,6,7,8,9,10,11,12]")},
        {"dialer defaults", SettingsForm::DIALER, tarvello::DeviceDialCfg().toJson()},
        {"dialer with a phone", SettingsForm::DIALER, dial.toJson()},
        {"mail defaults", SettingsForm::MAIL, mail.toJson()},
        {"mail filled in", SettingsForm::MAIL, mailFilled.toJson()},
        {"mail whose form leaves values out", SettingsForm::MAIL, mailOutOfItsRange.toJson()},
        {"mail on port 1", SettingsForm::MAIL, mailLowestPort.toJson()},
        {"mail on port 65535", SettingsForm::MAIL, mailHighestPort.toJson()},
        {"events defaults", SettingsForm::EVENTS, events.toJson()},
        {"events largest", SettingsForm::EVENTS, eventsLargest.toJson()},
        {"user texts", SettingsForm::USER_TEXTS, document(R"({"userName":"rack 2","userProd":"file server"})").object()},
        {"user texts both empty", SettingsForm::USER_TEXTS, qel::JsonObject()},
    };
}

// Whatever a write can store, its own JSON form is a body its write takes: a
// page or a client that sends back what it read can always save.
TEST(SettingsBodyTest, EveryRecordInItsOwnFormIsTaken)
{
    for (const Whole& record : wholeRecords()) {
        // An empty fault string means the body is taken.
        EXPECT_EQ(record.form.faultOf(qel::JsonDocument(record.body)), "") << record.what << ": " << text(record.body);
    }
}

// A body the records would read as something else than was meant.
TEST(SettingsBodyTest, PartialMistypedFractionalAndWrappingBodiesAreRefusedNamingTheField)
{
    // Valid base bodies built from default records; each case below breaks exactly one key, so the
    // expected fault names only that key.
    const qel::JsonObject policy = tarvello::DeviceShutCfg().toJson();
    const qel::JsonObject general = tarvello::TavConfig().toJson();
    const qel::JsonObject notify = tarvello::NotifyConfig().toJson();
    // The lists hold one valid entry each, so a case that replaces one list leaves the other list
    // valid.
    const qel::JsonObject schedule = scheduleWrite(tarvello::DeviceSchedule(), "[1]", "[1]");
    const qel::JsonObject events = tarvello::DeviceEventApp().toJson();
    const qel::JsonObject dial = tarvello::DeviceDialCfg().toJson();
    const qel::JsonObject mail = tarvello::DeviceMailCfg().toJson();
    // The cases show the order in which checks apply to one field. A number sent as text, even
    // "5", is "not a number". A fraction within range is "not a whole number". A value past the
    // bound, including 4294967295.5 and -0.5, is "out of range" rather than "not whole". Switches
    // take only 0, 1 or a boolean.
    struct Case {
        const char* what;
        const SettingsForm& form;
        qel::JsonObject base;
        const char* key;      // replaced, or removed when `replacement` is null
        const char* replacement;
        const char* fault;
    } cases[] = {
        {"a length as text", SettingsForm::SHUTDOWN, policy, "counterOpBattery", R"("abc")",
         "counterOpBattery is not a number"},
        {"a length as the text of a number", SettingsForm::SHUTDOWN, policy, "counterOpBattery", R"("5")",
         "counterOpBattery is not a number"},
        {"a length with its unit", SettingsForm::SHUTDOWN, policy, "counterManual", R"("5 min")",
         "counterManual is not a number"},
        {"a length as a boolean", SettingsForm::SHUTDOWN, policy, "counterLoBattery", "true",
         "counterLoBattery is not a number"},
        {"a length as null", SettingsForm::SHUTDOWN, policy, "counterBatLevel", "null",
         "counterBatLevel is not a number"},
        // Each would be cut toward zero: half a minute on battery would be an
        // immediate zero at every mains failure.
        {"half a minute on battery", SettingsForm::SHUTDOWN, policy, "counterOpBattery", "0.5",
         "counterOpBattery is not a whole number"},
        {"a length in part of a second", SettingsForm::SHUTDOWN, policy, "counterManual", "2.9",
         "counterManual is not a whole number"},
        {"a fraction of a Daskor length", SettingsForm::SHUTDOWN, policy, "counterDasko", "10.25",
         "counterDasko is not a whole number"},
        {"a fraction of a UPS delay", SettingsForm::SHUTDOWN, policy, "devShutTimer", "120.5",
         "devShutTimer is not a whole number"},
        {"a fraction just under 32 bits", SettingsForm::SHUTDOWN, policy, "cliShutTimer", "4294967294.5",
         "cliShutTimer is not a whole number"},
        {"a fraction just past 32 bits", SettingsForm::SHUTDOWN, policy, "remCtrlDelay", "4294967295.5",
         "remCtrlDelay out of range"},
        {"a fraction of a schedule hour", SettingsForm::SCHEDULE, schedule, "houroff", "22.5",
         "houroff is not a whole number"},
        {"a fraction of a percentage", SettingsForm::NOTIFICATION, notify, "valPercent", "10.5",
         "valPercent is not a whole number"},
        {"minutes as text", SettingsForm::NOTIFICATION, notify, "valSecond", R"("5")", "valSecond is not a number"},
        {"a fraction of a detection", SettingsForm::GENERAL, general, "detect", "0.5", "detect is not a whole number"},
        {"a fraction of an event time", SettingsForm::EVENTS, events, "dateEvent3", "1765000000.5",
         "dateEvent3 is not a whole number"},
        {"a fraction of a mail port", SettingsForm::MAIL, mail, "port", "25.5", "port is not a whole number"},
        {"a mail port as text", SettingsForm::MAIL, mail, "port", R"("25")", "port is not a number"},
        {"a fraction of a day", SettingsForm::SCHEDULE, schedule, "allweekday", "[1,2.5]",
         "allweekday is not a list of whole numbers"},
        {"a day out of range", SettingsForm::SCHEDULE, schedule, "allweekday", "[1,-1]", "allweekday out of range"},
        {"a negative length", SettingsForm::SHUTDOWN, policy, "counterFailure", "-1", "counterFailure out of range"},
        {"a fraction below zero", SettingsForm::SHUTDOWN, policy, "counterTimer", "-0.5", "counterTimer out of range"},
        {"one past 32 bits", SettingsForm::SHUTDOWN, policy, "devShutTimer", "4294967296",
         "devShutTimer out of range"},
        // The UPS's driver takes the delay as an int: it would arrive wrapped.
        {"a UPS delay one past the driver's int", SettingsForm::SHUTDOWN, policy, "devShutTimer", "2147483648",
         "devShutTimer out of range"},
        {"a UPS delay at 32 bits", SettingsForm::SHUTDOWN, policy, "devShutTimer", "4294967295",
         "devShutTimer out of range"},
        {"a switch as text", SettingsForm::SHUTDOWN, policy, "cliShutEnabled", R"("1")",
         "cliShutEnabled is not a boolean or a number"},
        {"a switch as null", SettingsForm::SHUTDOWN, policy, "enabled", "null", "enabled is not a boolean or a number"},
        // A switch is read as a boolean: each of these would be stored as 1.
        {"a switch at 2", SettingsForm::SHUTDOWN, policy, "enabled", "2", "enabled out of range"},
        {"a switch at the largest number", SettingsForm::SHUTDOWN, policy, "enabled", "4294967295",
         "enabled out of range"},
        {"a switch at a half", SettingsForm::SHUTDOWN, policy, "enabled", "0.5", "enabled out of range"},
        {"a computer switch at 7", SettingsForm::SHUTDOWN, policy, "cliShutEnabled", "7",
         "cliShutEnabled out of range"},
        {"a schedule switch at 2", SettingsForm::SCHEDULE, schedule, "option", "2", "option out of range"},
        // A shell, and every C string, would stop at the NUL.
        {"a command with a NUL", SettingsForm::SHUTDOWN, policy, "cliRun", R"("true\u0000; halt")",
         "cliRun holds a NUL character"},
        {"a command that is a NUL", SettingsForm::SHUTDOWN, policy, "cliRun", R"("\u0000")",
         "cliRun holds a NUL character"},
        {"a command that is no text", SettingsForm::SHUTDOWN, policy, "cliRun", "5", "cliRun is not a text"},
        {"no computer switch", SettingsForm::SHUTDOWN, policy, "cliShutEnabled", nullptr,
         "cliShutEnabled field not in request"},
        {"no command", SettingsForm::SHUTDOWN, policy, "cliRun", nullptr, "cliRun field not in request"},
        {"detection -1", SettingsForm::GENERAL, general, "detect", "-1", "detect out of range"},
        {"no style", SettingsForm::GENERAL, general, "style", nullptr, "style field not in request"},
        {"a number as a list", SettingsForm::GENERAL, general, "theme", "[1]", "theme is not a number"},
        {"minutes past 32 bits of milliseconds", SettingsForm::NOTIFICATION, notify, "valSecond", "71583",
         "valSecond out of range"},
        {"no schedule off instant", SettingsForm::SCHEDULE, schedule, "utcoff", nullptr,
         "utcoff field not in request"},
        {"weekdays as the mask a read answers", SettingsForm::SCHEDULE, schedule, "allweekday", "21",
         "allweekday is not a list of whole numbers"},
        {"a month as text", SettingsForm::SCHEDULE, schedule, "allmonth", R"([1,"2"])",
         "allmonth is not a list of whole numbers"},
        {"a negative event code", SettingsForm::EVENTS, events, "idEvent1", "-1", "idEvent1 out of range"},
        {"no last event time", SettingsForm::EVENTS, events, "dateEvent10", nullptr,
         "dateEvent10 field not in request"},
        {"a phone with a NUL", SettingsForm::DIALER, dial, "phone1", R"("555\u0000")",
         "phone1 holds a NUL character"},
        {"no eighth phone", SettingsForm::DIALER, dial, "phone8", nullptr, "phone8 field not in request"},
        {"a phone as a number", SettingsForm::DIALER, dial, "phone2", "5550100", "phone2 is not a text"},
        {"a mail server as null", SettingsForm::MAIL, mail, "server", "null", "server is not a text"},
        {"a negative mail port", SettingsForm::MAIL, mail, "port", "-1", "port out of range"},
        {"mail port 0", SettingsForm::MAIL, mail, "port", "0", "port out of range"},
        {"mail port past 65535", SettingsForm::MAIL, mail, "port", "70000", "port out of range"},
        {"mail port 65536", SettingsForm::MAIL, mail, "port", "65536", "port out of range"},
        {"no mail port", SettingsForm::MAIL, mail, "port", nullptr, "port field not in request"},
        {"a mail switch at 2", SettingsForm::MAIL, mail, "auth", "2", "auth out of range"},
        {"a mail address with a NUL", SettingsForm::MAIL, mail, "to1", R"("a@b\u0000c@d")",
         "to1 holds a NUL character"},
        {"a product text as a number", SettingsForm::USER_TEXTS, qel::JsonObject(), "userProd", "5",
         "userProd is not a text"},
        {"a user name with a NUL", SettingsForm::USER_TEXTS, qel::JsonObject(), "userName", R"("rack\u00002")",
         "userName holds a NUL character"},
    };
    for (const Case& c : cases) {
        // Copies the base so that each case starts from an untouched valid body.
        qel::JsonObject body = c.base;
        // A null replacement means the key is removed, testing the "field not in request" answer.
        if (c.replacement)
            body.setValue(c.key, value(c.replacement));
        else
            body.remove(c.key);
        EXPECT_EQ(c.form.faultOf(qel::JsonDocument(body)), c.fault) << c.what << ": " << text(body);
    }
}

// A partial or mistyped body is answered once with all it lacks and all it
// holds wrong, not field by field.
TEST(SettingsBodyTest, ARefusalNamesEveryMissingFieldThenEveryWrongOneByItsFault)
{
    // The expected texts give the order of a combined answer. Missing fields come first, joined
    // into one "fields not in request" clause. Wrong fields follow, grouped by fault kind in the
    // order not a number, not a text, not a boolean or a number, not whole, out of range. Within a
    // group, fields are listed in the form's field order, and groups are separated by "; ".
    const struct {
        const char* body;
        const char* fault;
    } cases[] = {
        {R"({"enabled":1,"counterOpBattery":1})",
         "counterManual, counterLoBattery, counterFailure, counterTimer, counterDasko, counterBatLevel, remCtrlDelay, "
         "devShutEnabled, devStandByKeep, devShutTimer, cliShutEnabled, cliHibernate, cliShutTimer, cliRun fields not "
         "in request"},
        {"{}",
         "enabled, counterManual, counterOpBattery, counterLoBattery, counterFailure, counterTimer, counterDasko, "
         "counterBatLevel, remCtrlDelay, devShutEnabled, devStandByKeep, devShutTimer, cliShutEnabled, cliHibernate, "
         "cliShutTimer, cliRun fields not in request"},
        {R"({"enabled":2,"counterManual":-1,"counterOpBattery":1,"counterLoBattery":20,"counterFailure":20,)"
         R"("counterTimer":20,"counterDasko":10,"counterBatLevel":10,"remCtrlDelay":1000,"devShutEnabled":1,)"
         R"("devStandByKeep":0,"devShutTimer":120,"cliShutEnabled":7,"cliHibernate":0,"cliShutTimer":5})",
         "cliRun field not in request; enabled, counterManual, cliShutEnabled out of range"},
        {R"({"enabled":"1","counterManual":"30","counterOpBattery":0.5,"counterLoBattery":20,"counterFailure":20,)"
         R"("counterTimer":-1,"counterDasko":10.5,"counterBatLevel":10,"remCtrlDelay":1000,"devShutEnabled":1,)"
         R"("devStandByKeep":0,"devShutTimer":120,"cliShutEnabled":1,"cliHibernate":0,"cliShutTimer":5,"cliRun":7})",
         "counterManual is not a number; cliRun is not a text; enabled is not a boolean or a number; "
         "counterOpBattery, counterDasko are not whole numbers; counterTimer out of range"},
    };
    // Every case uses SHUTDOWN because it has sixteen fields, enough to mix missing, mistyped and
    // out-of-range ones in one body.
    for (const auto& c : cases)
        EXPECT_EQ(SettingsForm::SHUTDOWN.faultOf(document(c.body)), c.fault) << c.body;
}

// Text that does not parse to a JSON object gets one whole-body fault, even for USER_TEXTS, which
// would take an empty object. The inputs are empty text, an array, bare words, a truncated object,
// a NaN literal, and 1e400, which is too large for a double.
TEST(SettingsBodyTest, ABodyThatIsNoObjectIsRefusedWhole)
{
    // Cutting the policy JSON in half leaves an object that is never closed.
    const std::string policy = text(tarvello::DeviceShutCfg().toJson());
    for (const std::string& body : {std::string(), std::string("[1]"), std::string("plain text"),
                                    policy.substr(0, policy.size() / 2), std::string(R"({"enabled":NaN})"),
                                    std::string(R"({"counterManual":1e400})")}) {
        // The same answer from a form with required fields and from one without shows that the
        // object check comes before any field is examined.
        EXPECT_EQ(SettingsForm::SHUTDOWN.faultOf(document(body)), "request body is not a JSON object") << body;
        EXPECT_EQ(SettingsForm::USER_TEXTS.faultOf(document(body)), "request body is not a JSON object") << body;
    }
}

}  // namespace
