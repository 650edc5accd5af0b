/*
 * Drives a FakeWebServer over real HTTP through the testhttp helpers and checks each REST route's
 * status, headers, JSON body and the service calls the fake records. A row names a method, path
 * and body with the expected outcome. `check` clears the recorded calls, sends the row, and
 * requires exactly the row's call or none, so a refused request must reach no operation. Device
 * rows are templates whose placeholders `replaced` fills for each of three ways to name a device.
 * Further tests cover body errors, 409 and 500 answers, percent-decoded ids, fallback to the
 * static files, 405 with Allow, HEAD, single-segment answers on kept connections, and trace lines.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "fake_webserver.h"
#include "http_client.h"
#include "qel/json.h"
#include "qel/logger.h"

namespace {

using tarvello::WebServer;

// The result of fromJson is not checked; a text that does not parse only shows up later as an
// unequal document.
qel::JsonDocument parse(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document;
}

// Call strings carry request bodies in this same text form, so expected calls are built with it as
// well.
std::string json(const qel::JsonObject& object) { return qel::JsonDocument(object).toJson(false); }

// The whole records the settings writes take, each in its own JSON form (a
// schedule with its days and months as lists), as text.
std::string wholeSchedule()
{
    // Starts from a default schedule's JSON so every field the route requires is present, then
    // sets houron and the day and month lists; rows drop or change single fields of this record.
    qel::JsonObject body = tarvello::DeviceSchedule().toJson();
    body.setValue("houron", qel::JsonValue(7));
    body.setValue("allweekday", qel::JsonValue(parse("[1,7]").array()));
    body.setValue("allmonth", qel::JsonValue(parse("[12]").array()));
    return json(body);
}

// Default records' JSON, built once at static start. A write of one of these is whole, so rows
// expect its call to carry the same text.
const std::string WHOLE_EVENTS = json(tarvello::DeviceEventApp().toJson());
const std::string WHOLE_DIALER = json(tarvello::DeviceDialCfg().toJson());
const std::string WHOLE_POLICY = json(tarvello::DeviceShutCfg().toJson());
const std::string WHOLE_GENERAL = json(tarvello::TavConfig().toJson());
const std::string WHOLE_NOTIFY = json(tarvello::NotifyConfig().toJson());

// A whole record's text with `key` set to the JSON `value`, or left out
// when `value` is null.
std::string changed(const std::string& whole, const char* key, const char* value)
{
    // `value` is parsed inside brackets, so any JSON value, whether a bare number or a string with
    // escapes, becomes element 0 of an array document.
    qel::JsonObject body = parse(whole).object();
    if (value)
        body.setValue(key, parse(std::string("[") + value + "]").array().at(0));
    else
        body.remove(key);
    return json(body);
}

// Whether every key of `expected` is in `actual` with an equal value; nested
// objects and the elements of arrays of the same length are compared the same
// way, anything else exactly.
bool containsJson(const qel::JsonValue& actual, const qel::JsonValue& expected)
{
    // Arrays must match in length and element by element. Objects may carry keys beyond the
    // expected ones, so a row can check {"config":{"family":1,"model":1}} within a larger answer.
    // Any other value is compared with ==.
    if (expected.isArray()) {
        const qel::JsonArray have = actual.toArray();
        const qel::JsonArray want = expected.toArray();
        bool equal = actual.isArray() && have.size() == want.size();
        for (int i = 0; equal && i < want.size(); ++i)
            equal = containsJson(have.at(i), want.at(i));
        return equal;
    }
    if (!expected.isObject())
        return actual == expected;
    if (!actual.isObject())
        return false;
    const qel::JsonObject have = actual.toObject();
    const qel::JsonObject want = expected.toObject();
    for (const std::string& key : want.keys()) {
        if (!have.contains(key) || !containsJson(have.value(key), want.value(key)))
            return false;
    }
    return true;
}

// Replaces every occurrence of each placeholder; the map visits keys in sorted order, {D} first,
// and no base value holds a placeholder.
std::string replaced(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& value : values) {
        for (std::size_t at = text.find(value.first); at != std::string::npos; at = text.find(value.first, at))
            text.replace(at, value.first.size(), value.second);
    }
    return text;
}

// Exact parses both sides and compares documents, so key order and spacing in the answer do not
// matter; Contains goes through containsJson.
enum class Match { Exact, Contains };

// One request and what must come of it. In the device rows {D} is the
// device's path, {I} its id, {R} the host a read passes to the service and
// {W} the host a write passes; `call` is the one service call expected, or
// empty for none.
struct Row {
    const char* method;
    std::string path;
    std::string body;
    // The HTTP status as testhttp reports it.
    long status;
    // Empty means the answer body must be empty.
    std::string expect;
    Match match;
    // Written as operation, host, id and arguments separated by spaces, as the fake records them;
    // empty means the request must call nothing.
    std::string call;
};

// The three ways to name a device: on this computer, below another
// computer's address, and below this computer's own address, which writes
// treat as this computer.
struct DeviceBase {
    const char* name;
    // Placeholder to text, applied alike to a row's path, body, expected answer and call.
    std::map<std::string, std::string> values;
};

// Given to setOwnIp and fillCache. Paths below this address reach the local device: reads pass
// this address to the service, while writes pass 127.0.0.1.
constexpr const char* OWN_IP = "198.51.100.7";

class RestRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary directory serves as the static web root and, in the trace test, holds the
        // log file.
        ASSERT_TRUE(webRoot.isValid());
        // A page for the static files to serve, so unrouted requests can be told apart from routed
        // JSON answers.
        std::ofstream(webRoot.path().toStdString() + "/index.html") << "web page";
        qel::HttpServerConfig config;
        config.setDocumentRoot(webRoot.path().toStdString());
        // With listing off, a request the static files cannot serve answers neither 200 nor JSON,
        // as the unrouted tests require.
        config.setEnableDirectoryListing(false);
        server.configure(config);
        server.setOwnIp(OWN_IP);
        // Port 0 lets the system pick a free port; `url` reads it back from the server.
        server.start(0u);
        ASSERT_TRUE(server.isRunning());
        fillCache(server, OWN_IP);

        // Distinct values in each fake record show that a read's answer comes from the fake. The
        // mail password is the one the trace test must not find in the log.
        server.schedule.id = LOCAL_DEVICE;
        server.schedule.hourOn = 7;
        server.mail.server = "smtp.example";
        server.mail.password = "s3cret";
        server.eventApp.idEvent1 = 5;
        server.dial.phone1 = "555";
        server.shut.counterManual = 42;
        server.tav.theme = 3;
        server.notify.valPercent = 20;
        server.catalogue.family = 1;
        server.catalogue.model = 2;
        server.catalogue.name = "Sim 2200";
        // One known computer, which the computer list route must answer in its own JSON shape.
        tarvello::Computer here;
        here.hostname = "here";
        here.port = 4470;
        server.computers = {{"127.0.0.1", here}};
        // The log rows compare this entry through its toJson text, so the event number and time
        // need no meaning here.
        tarvello::LogEntry entry;
        entry.id = LOCAL_DEVICE;
        entry.event = static_cast<tarvello::LogEvent>(7);
        entry.dateTime = 1700000000000;
        server.logs = {entry};
    }

    testhttp::Reply send(const Row& row) { return testhttp::request(row.method, url(row.path), row.body); }

    std::string url(const std::string& path) { return testhttp::url(server.port(), path); }

    void check(const Row& row, const std::string& label)
    {
        // Calls left over from the previous row would break the exact comparison at the end.
        server.clearCalls();
        const testhttp::Reply reply = send(row);
        // The trace names the base or test, the method, the filled path and the body, so a failure
        // points to its row.
        SCOPED_TRACE(label + ": " + row.method + " " + row.path + " " + row.body);
        // A failed exchange ends this row, since its status and headers would mean nothing.
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, row.status);
        // Every routed answer, errors included, is JSON and carries the service's Server header.
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.header("Server"), WebServer::SERVER_NAME);
        if (row.expect.empty()) {
            EXPECT_EQ(reply.body, "");
        } else if (row.match == Match::Exact) {
            EXPECT_EQ(parse(reply.body), parse(row.expect)) << reply.body;
        } else {
            EXPECT_TRUE(containsJson(qel::JsonValue(parse(reply.body).object()),
                                     qel::JsonValue(parse(row.expect).object())))
                << reply.body << "\nexpected within: " << row.expect;
        }
        // At most one call per row: a refused request reaches no operation, and a passed one
        // reaches exactly one.
        const std::vector<std::string> expected =
            row.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.call};
        EXPECT_EQ(server.calls(), expected);
    }

    QTemporaryDir webRoot;
    FakeWebServer server;
};

TEST_F(RestRoutesTest, EveryDeviceRouteInBothForms)
{
    // Command errors name the device through {I}, filled per base; the mailtest errors below carry
    // no id.
    const std::string noConfirm = R"j({"error":"confirm field not in request (id={I})"})j";
    // The text "1" and true get the same refusal as any other confirm that is not the number 1,
    // while 1.0 passes in the DELETE row.
    const std::string confirmNotOne = R"j({"error":"confirm must be the number 1 (id={I})"})j";
    // A DELETE that needs a confirm but has no body gets this error rather than a JSON parse
    // error.
    const std::string empty = R"({"error":"request body is empty"})";
    // The /user call ends with a space for the empty userProd. An absent discharge is passed as 0.
    // Counter 5000000000 passes beyond 32 bits, while 9223372036854775808 (2^63) and restart
    // 2147483648 (2^31) are out of range. Port 70000 lies past 65535. A mailcfg body sent as
    // server then port is called with port first, so the call carries the parsed object written
    // again, not the raw text.
    const std::vector<Row> rows = {
        {"DELETE", "{D}", "", 204, "", Match::Exact, "delDevice {W} {I}"},
        {"GET", "{D}", "", 200,
         R"({"device":{"id":"{I}","name":"Sim 1200","shutdown":{"id":"{I}"},"regressive":{"cause":0,"value":-1}}})",
         Match::Contains, ""},
        {"GET", "{D}/config", "", 200, R"({"config":{"family":1,"model":1},"device":{"vInput":220}})",
         Match::Contains, ""},
        {"PUT", "{D}/user", R"({"userName":"rack 2"})", 200, "", Match::Exact, "putDeviceUser {W} {I} rack 2 "},
        {"PUT", "{D}/user", R"({"userName":"rack 2","userProd":5})", 400, R"({"error":"userProd is not a text"})",
         Match::Exact, ""},
        {"PUT", "{D}/user", R"({"userName":"rack\u00002"})", 400, R"({"error":"userName holds a NUL character"})",
         Match::Exact, ""},
        {"PUT", "{D}/user", "{", 400, R"({"error":"request body is not JSON: unterminated object at offset 1"})",
         Match::Exact, ""},
        {"PUT", "{D}/shutdown", R"({"confirm":1})", 200, "", Match::Exact, "putDeviceShutdown {W} {I}"},
        {"PUT", "{D}/shutdown", R"({"confirm":"1"})", 400, confirmNotOne, Match::Exact, ""},
        {"PUT", "{D}/shutdown", R"({"confirm":true})", 400, confirmNotOne, Match::Exact, ""},
        {"PUT", "{D}/shutdown", "{}", 400, noConfirm, Match::Exact, ""},
        {"PUT", "{D}/shutdown", "confirm=1", 400, R"({"error":"request body is not JSON: illegal value at offset 1"})",
         Match::Exact, ""},
        {"DELETE", "{D}/shutdown", R"({"confirm":1.0})", 204, "", Match::Exact, "delDeviceShutdown {W} {I}"},
        {"DELETE", "{D}/shutdown", "", 400, empty, Match::Exact, ""},
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":2})", 200, "", Match::Exact,
         "putDeviceDischarge {W} {I} 2"},
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":-2})", 200, "", Match::Exact,
         "putDeviceDischarge {W} {I} -2"},
        {"PUT", "{D}/discharge", R"({"confirm":1})", 200, "", Match::Exact, "putDeviceDischarge {W} {I} 0"},
        // A fraction would be cut toward zero, a text read as the number it
        // spells or as 0: each is refused, naming the field.
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":2.9})", 400,
         R"({"error":"discharge is not a whole number"})", Match::Exact, ""},
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":-2.9})", 400,
         R"({"error":"discharge is not a whole number"})", Match::Exact, ""},
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":1e10})", 400,
         R"({"error":"discharge out of range"})", Match::Exact, ""},
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":"nan"})", 400,
         R"({"error":"discharge is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/discharge", R"({"confirm":1,"discharge":null})", 400,
         R"({"error":"discharge is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/icbattery", R"({"confirm":1,"icbattery":3})", 200, "", Match::Exact,
         "putDeviceSetICBattery {W} {I} 3"},
        {"PUT", "{D}/icbattery", R"({"confirm":1,"icbattery":"3"})", 400,
         R"({"error":"icbattery is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/icbattery", R"({"confirm":1,"icbattery":"-inf"})", 400,
         R"({"error":"icbattery is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/linesense", R"({"confirm":1,"linesense":1})", 200, "", Match::Exact,
         "putDeviceSetLineSense {W} {I} 1"},
        {"PUT", "{D}/linesense", R"({"confirm":1,"linesense":true})", 400,
         R"({"error":"linesense is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/linesense", R"({"confirm":1,"linesense":0.5})", 400,
         R"({"error":"linesense is not a whole number"})", Match::Exact, ""},
        {"PUT", "{D}/daskor", R"({"confirm":1,"status":1,"restart":2,"counter":5000000000})", 200, "",
         Match::Exact, "putDeviceProgDaskor {W} {I} 1 2 5000000000"},
        {"PUT", "{D}/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":60.5})", 400,
         R"({"error":"counter is not a whole number"})", Match::Exact, ""},
        {"PUT", "{D}/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":"60"})", 400,
         R"({"error":"counter is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/daskor", R"({"confirm":1,"status":1.5,"restart":1,"counter":60})", 400,
         R"({"error":"status is not a whole number"})", Match::Exact, ""},
        {"PUT", "{D}/daskor", R"({"confirm":1,"status":1,"restart":"1","counter":60})", 400,
         R"({"error":"restart is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/daskor", R"({"confirm":1,"counter":9223372036854775808})", 400,
         R"({"error":"counter out of range"})", Match::Exact, ""},
        {"PUT", "{D}/daskor", R"({"confirm":1,"restart":2147483648})", 400, R"({"error":"restart out of range"})",
         Match::Exact, ""},
        {"GET", "{D}/schedule", "", 200, json(server.schedule.toJson()), Match::Exact, "getDeviceSchedule {R} {I}"},
        {"PUT", "{D}/schedule", wholeSchedule(), 200, "", Match::Exact,
         "putDeviceSetSchedule {W} {I} " + wholeSchedule()},
        {"PUT", "{D}/schedule", R"({"houron":7,"minon":30})", 400,
         R"({"error":"option, year, month, day, utcon, houroff, minoff, utcoff, allweekday, allmonth fields not in )"
         R"(request"})",
         Match::Exact, ""},
        {"PUT", "{D}/schedule", changed(wholeSchedule(), "houron", nullptr), 400,
         R"({"error":"houron field not in request"})", Match::Exact, ""},
        {"PUT", "{D}/schedule", changed(wholeSchedule(), "option", "2"), 400, R"({"error":"option out of range"})",
         Match::Exact, ""},
        {"PUT", "{D}/color", R"({"confirm":1})", 200, "", Match::Exact, "putDeviceChangeColor {W} {I} 0 0 0 false"},
        {"PUT", "{D}/color", R"({"confirm":1,"red":255,"green":12,"blue":1,"random":"TRUE"})", 200, "",
         Match::Exact, "putDeviceChangeColor {W} {I} 255 12 1 true"},
        {"PUT", "{D}/color", R"({"confirm":1,"red":255,"green":"12","blue":1})", 400,
         R"({"error":"green is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/color", R"({"confirm":1,"red":254.5})", 400, R"({"error":"red is not a whole number"})",
         Match::Exact, ""},
        {"PUT", "{D}/color", R"({"confirm":1,"red":256})", 400, R"({"error":"red out of range"})", Match::Exact, ""},
        {"PUT", "{D}/color", R"({"confirm":1,"blue":-1})", 400, R"({"error":"blue out of range"})", Match::Exact, ""},
        {"PUT", "{D}/clearevents", R"({"confirm":1})", 200, "", Match::Exact, "putDeviceClearEvents {W} {I}"},
        {"PUT", "{D}/clearevents", "{}", 400, noConfirm, Match::Exact, ""},
        {"GET", "{D}/log", "", 200, R"({"logs":[)" + json(server.logs[0].toJson()) + "]}", Match::Exact,
         "getDeviceLog {R} {I}"},
        {"GET", "{D}/histlog/hour", "", 200, R"({"logs":[)" + json(server.logs[0].toJson()) + "]}", Match::Exact,
         "getDeviceLogHour {R} {I}"},
        {"GET", "{D}/histlog/day", "", 200, R"({"logs":[)" + json(server.logs[0].toJson()) + "]}", Match::Exact,
         "getDeviceLogDay {R} {I}"},
        {"GET", "{D}/histlog/month", "", 200, R"({"logs":[)" + json(server.logs[0].toJson()) + "]}", Match::Exact,
         "getDeviceLogMonth {R} {I}"},
        {"GET", "{D}/mailcfg", "", 200, json(server.mail.toJson()), Match::Exact, "getDeviceMailCfg {R} {I}"},
        {"POST", "{D}/mailcfg", R"({"server":"smtp.example","port":587})", 200, "", Match::Exact,
         R"(postDeviceMailCfg {W} {I} {"port":587,"server":"smtp.example"})"},
        {"POST", "{D}/mailcfg", R"({"server":"smtp.example"})", 400, R"({"error":"port field not in request"})",
         Match::Exact, ""},
        {"POST", "{D}/mailcfg", R"({"port":70000})", 400, R"({"error":"port out of range"})", Match::Exact, ""},
        {"POST", "{D}/mailcfg", R"({"port":25})", 200, "", Match::Exact, R"(postDeviceMailCfg {W} {I} {"port":25})"},
        {"POST", "{D}/mailcfg", R"({"server":null,"port":25})", 400, R"({"error":"server is not a text"})", Match::Exact,
         ""},
        {"POST", "{D}/mailcfg", R"({"port":25.5})", 400, R"({"error":"port is not a whole number"})", Match::Exact, ""},
        {"POST", "{D}/mailcfg", "[]", 400, R"({"error":"request body is not a JSON object"})", Match::Exact, ""},
        {"PUT", "{D}/mailtest", R"({"confirm":1})", 200, "", Match::Exact, "putDeviceMailTest {W} {I}"},
        {"PUT", "{D}/mailtest", R"({"confirm":0})", 400, R"({"error":"confirm must be the number 1"})",
         Match::Exact, ""},
        {"PUT", "{D}/mailtest", "{}", 400, R"({"error":"confirm field not in request"})", Match::Exact, ""},
        {"DELETE", "{D}/mailtest", R"({"confirm":1})", 200, "", Match::Exact, "delDeviceMailTest {W} {I}"},
        {"DELETE", "{D}/mailtest", "", 400, empty, Match::Exact, ""},
        {"GET", "{D}/eventapp", "", 200, json(server.eventApp.toJson()), Match::Exact, "getDeviceEventApp {R} {I}"},
        {"POST", "{D}/eventapp", WHOLE_EVENTS, 200, "", Match::Exact, "postDeviceEventApp {W} {I} " + WHOLE_EVENTS},
        {"POST", "{D}/eventapp", changed(changed(WHOLE_EVENTS, "dateEvent1", nullptr), "idEvent10", nullptr), 400,
         R"({"error":"dateEvent1, idEvent10 fields not in request"})", Match::Exact, ""},
        {"POST", "{D}/eventapp", "[1]", 400, R"({"error":"request body is not a JSON object"})", Match::Exact, ""},
        {"GET", "{D}/dialcfg", "", 200, json(server.dial.toJson()), Match::Exact, "getDeviceDialCfg {R} {I}"},
        {"POST", "{D}/dialcfg", WHOLE_DIALER, 200, "", Match::Exact, "postDeviceDialCfg {W} {I} " + WHOLE_DIALER},
        {"POST", "{D}/dialcfg", "not json", 400, R"({"error":"request body is not JSON: illegal value at offset 1"})",
         Match::Exact, ""},
        {"GET", "{D}/shutcfg", "", 200, json(server.shut.toJson()), Match::Exact, "getDeviceShutCfg {R} {I}"},
        {"POST", "{D}/shutcfg", WHOLE_POLICY, 200, "", Match::Exact, "postDeviceShutCfg {W} {I} " + WHOLE_POLICY},
        {"POST", "{D}/shutcfg", R"({"enabled":1,"counterOpBattery":1})", 400,
         R"({"error":"counterManual, counterLoBattery, counterFailure, counterTimer, counterDasko, counterBatLevel, )"
         R"(remCtrlDelay, devShutEnabled, devStandByKeep, devShutTimer, cliShutEnabled, cliHibernate, cliShutTimer, )"
         R"(cliRun fields not in request"})",
         Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "enabled", "2"), 400, R"({"error":"enabled out of range"})",
         Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "enabled", "4294967295"), 400,
         R"({"error":"enabled out of range"})", Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "enabled", "0.5"), 400, R"({"error":"enabled out of range"})",
         Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "cliShutEnabled", "7"), 400,
         R"({"error":"cliShutEnabled out of range"})", Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "cliRun", R"("true\u0000; halt")"), 400,
         R"({"error":"cliRun holds a NUL character"})", Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "counterOpBattery", "0.5"), 400,
         R"({"error":"counterOpBattery is not a whole number"})", Match::Exact, ""},
        {"POST", "{D}/shutcfg", changed(WHOLE_POLICY, "counterOpBattery", R"("5")"), 400,
         R"({"error":"counterOpBattery is not a number"})", Match::Exact, ""},
        {"PUT", "{D}/schedule", changed(wholeSchedule(), "minoff", "30.5"), 400,
         R"({"error":"minoff is not a whole number"})", Match::Exact, ""},
    };
    // The third base shows the split for the computer's own address: reads report OWN_IP as their
    // host, while writes are passed on as 127.0.0.1.
    const DeviceBase bases[] = {
        {"this computer",
         {{"{D}", "/mon/1.1/device/UPS0000001"}, {"{I}", LOCAL_DEVICE}, {"{R}", "127.0.0.1"}, {"{W}", "127.0.0.1"}}},
        {"another computer",
         {{"{D}", "/mon/1.1/computer/192.0.2.10/device/UPS0000003"},
          {"{I}", OTHER_DEVICE},
          {"{R}", OTHER_HOST},
          {"{W}", OTHER_HOST}}},
        {"this computer's own address",
         {{"{D}", std::string("/mon/1.1/computer/") + OWN_IP + "/device/UPS0000001"},
          {"{I}", LOCAL_DEVICE},
          {"{R}", OWN_IP},
          {"{W}", "127.0.0.1"}}},
    };
    // Every row runs once for each base, labelled with the base's name, so one list covers all
    // three ways of naming a device.
    for (const DeviceBase& base : bases) {
        for (const Row& row : rows) {
            // Each text field of the row is filled in turn; status and match are taken as they
            // stand.
            check({row.method, replaced(row.path, base.values), replaced(row.body, base.values), row.status,
                   replaced(row.expect, base.values), row.match, replaced(row.call, base.values)},
                  base.name);
        }
    }
}

// A body the service cannot take is told its own mistake, the same on the
// command and the settings routes: that it is empty, the byte where it stops
// being JSON, that it is JSON but no object, or what is wrong with its
// confirm. Nothing is called.
TEST_F(RestRoutesTest, ABodyIsToldItsOwnMistake)
{
    // A command route that needs a confirm, and a settings route that needs a whole record.
    const std::string command = "/mon/1.1/device/UPS0000001/shutdown";
    const std::string settings = "/mon/1.1/device/UPS0000001/shutcfg";
    // The offsets count characters from 0: {"confirm":1 is 12 characters long and ends at offset
    // 12, {"enabled":1, ends at 13, and the extra brace of {"theme":2}} stands at offset 11.
    const struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string error;
    } cases[] = {
        {"PUT", command, R"({"confirm":true})", "confirm must be the number 1 (id=UPS0000001)"},
        {"PUT", command, R"({"confirm":0})", "confirm must be the number 1 (id=UPS0000001)"},
        {"PUT", command, R"({"confirm":null})", "confirm must be the number 1 (id=UPS0000001)"},
        {"PUT", command, "{}", "confirm field not in request (id=UPS0000001)"},
        {"PUT", command, R"({"confirm":1)", "request body is not JSON: invalid termination by number at offset 12"},
        {"PUT", command, "{'confirm':1}", "request body is not JSON: unterminated object at offset 2"},
        {"PUT", command, "[1]", "request body is not a JSON object"},
        {"PUT", command, "1", "request body is not a JSON object"},
        {"PUT", command, "", "request body is empty"},
        {"POST", settings, R"({"enabled":1,)", "request body is not JSON: unterminated object at offset 13"},
        {"POST", settings, "[1]", "request body is not a JSON object"},
        {"POST", settings, "", "request body is empty"},
        {"POST", "/mon/1.1/tavcfg", R"({"theme":2}})",
         "request body is not JSON: garbage at the end of the document at offset 11"},
    };
    for (const Case& c : cases) {
        // The expected body goes through the JSON writer, so quoting inside the messages is
        // escaped the way the service writes it.
        qel::JsonObject answer;
        answer.setValue("error", qel::JsonValue(c.error));
        check({c.method, c.path, c.body, 400, json(answer), Match::Exact, ""}, "");
    }
}

TEST_F(RestRoutesTest, RoutesWithoutDevice)
{
    // The version record answers both /mon/1.1 and this computer named by 127.0.0.1.
    const std::string self = json(server.version().toJson());
    // The list call ends with a space for its empty host. config/3 passes model −1. "2x" is
    // refused as a whole rather than read as 2. Family 9 reaches the service, which finds nothing,
    // giving 404 after a call. Ids match by case, so lowercase gives 404 with no call, and an
    // unknown computer fails before any call.
    const std::vector<Row> rows = {
        {"GET", "/mon", "", 200, R"({"uri":"/mon/1.1"})", Match::Exact, ""},
        {"GET", "/mon/1.1", "", 200, self, Match::Exact, ""},
        {"GET", "/mon/1.1/computer/127.0.0.1", "", 200, self, Match::Exact, ""},
        {"GET", "/mon/1.1/computer/192.0.2.10", "", 200,
         R"({"hostname":"closet","ip":"192.0.2.10","port":4470,"monVersion":"8.10.0"})", Match::Exact, ""},
        {"GET", "/mon/1.1/computer/10.9.9.9", "", 404, R"j({"error":"Computer not found. (ip=10.9.9.9)"})j",
         Match::Exact, ""},
        {"GET", "/mon/1.1/computer", "", 200, R"({"computers":[{"ip":"127.0.0.1","host":"here","port":4470}]})",
         Match::Exact, "getComputerList "},
        {"POST", "/mon/1.1/tavcfg", WHOLE_GENERAL, 200, "", Match::Exact, "postTavCfg 127.0.0.1 " + WHOLE_GENERAL},
        {"POST", "/mon/1.1/tavcfg", R"({"theme":2})", 400, R"({"error":"detect, style fields not in request"})",
         Match::Exact, ""},
        {"GET", "/mon/1.1/tavcfg", "", 200, json(server.tav.toJson()), Match::Exact, "getTavCfg 127.0.0.1"},
        {"POST", "/mon/1.1/notifycfg", WHOLE_NOTIFY, 200, "", Match::Exact, "postNotifyCfg 127.0.0.1 " + WHOLE_NOTIFY},
        {"POST", "/mon/1.1/notifycfg", "", 400, R"({"error":"request body is empty"})", Match::Exact, ""},
        // Minutes keep a fraction; a percentage does not.
        {"POST", "/mon/1.1/notifycfg", changed(WHOLE_NOTIFY, "valSecond", "0.5"), 200, "", Match::Exact,
         "postNotifyCfg 127.0.0.1 " + changed(WHOLE_NOTIFY, "valSecond", "0.5")},
        {"POST", "/mon/1.1/notifycfg", changed(WHOLE_NOTIFY, "valPercent", "10.5"), 400,
         R"({"error":"valPercent is not a whole number"})", Match::Exact, ""},
        {"GET", "/mon/1.1/notifycfg", "", 200, json(server.notify.toJson()), Match::Exact, "getNotifyCfg 127.0.0.1"},
        {"GET", "/mon/1.1/device", "", 200,
         R"({"devices":[{"connected":1,"id":"UPS0000001","name":"Sim 1200","userName":"rack",)"
         R"("userProd":"file server","family":1,"model":1,"port":{"name":"ttyS0","type":"RS232"}},)"
         R"({"connected":0,"id":"UPS0000002","name":"Sim 2200","userName":"","userProd":"",)"
         R"("family":1,"model":2,"port":{"name":"","type":""}}]})",
         Match::Exact, ""},
        {"GET", "/mon/1.1/computer/192.0.2.10/device", "", 200, R"({"devices":[{"id":"UPS0000003"}]})",
         Match::Contains, ""},
        {"GET", "/mon/1.1/computer/10.9.9.9/device", "", 404, R"j({"error":"Computer not found. (ip=10.9.9.9)"})j",
         Match::Exact, ""},
        {"GET", "/mon/1.1/device/config/1/2", "", 200, json(server.catalogue.toJson()), Match::Exact,
         "getDeviceConfig 1 2"},
        {"GET", "/mon/1.1/device/config/3", "", 200, json(server.catalogue.toJson()), Match::Exact,
         "getDeviceConfig 3 -1"},
        {"GET", "/mon/1.1/device/config/x/y", "", 400, R"({"error":"family is not a number"})", Match::Exact, ""},
        {"GET", "/mon/1.1/device/config/1/2x", "", 400, R"({"error":"model is not a number"})", Match::Exact, ""},
        {"GET", "/mon/1.1/device/config/9/1", "", 404, R"j({"error":"Device config not found. (family=9, model=1)"})j",
         Match::Exact, "getDeviceConfig 9 1"},
        {"GET", "/mon/1.1/device/ups0000001", "", 404, R"j({"error":"Device not found. (id=ups0000001)"})j",
         Match::Exact, ""},
        {"PUT", "/mon/1.1/computer/10.9.9.9/device/UPS0000001/shutdown", R"({"confirm":1})", 404,
         R"j({"error":"Computer not found. (ip=10.9.9.9)"})j", Match::Exact, ""},
        {"DELETE", "/mon/1.1/device/UPS0000009", "", 404, R"j({"error":"Device not found. (id=UPS0000009)"})j",
         Match::Exact, ""},
    };
    for (const Row& row : rows)
        check(row, "no device");
}

// A cancel that came too late for the shutdown, or a start refused while a
// zero is held, is no failure of the service: 409, with the reason and the
// cause a page or a program decides by.
TEST_F(RestRoutesTest, AShutdownThatStandsAnswers409WithItsCause)
{
    using tarvello::CancelTooLate;
    // Each cause makes the fake refuse the cancel. The answer carries the exception's message and
    // the cause's name, and the call is still recorded because the service was asked.
    for (const auto& [cause, name] : {std::pair{CancelTooLate::Cause::Zero, "zero"},
                                      std::pair{CancelTooLate::Cause::Daskor, "daskor"}}) {
        server.answerCancelsTooLate(cause);
        qel::JsonObject body;
        body.setValue("error", qel::JsonValue(CancelTooLate(cause).getMessage()));
        body.setValue("cause", qel::JsonValue(name));
        check({"DELETE", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})", 409, json(body), Match::Exact,
               "delDeviceShutdown 127.0.0.1 UPS0000001"},
              name);
    }
    // A start refused while a zero is held answers the same way, with cause "held".
    server.answerStartsHeld();
    qel::JsonObject body;
    body.setValue("error", qel::JsonValue(tarvello::ZeroHeld().getMessage()));
    body.setValue("cause", qel::JsonValue("held"));
    check({"PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})", 409, json(body), Match::Exact,
           "putDeviceShutdown 127.0.0.1 UPS0000001"},
          "held");
}

TEST_F(RestRoutesTest, ServiceFailuresAnswer500WithTheirMessage)
{
    const std::string manual = "Error executing libtelva::manualDevShutdown().";
    // The fake operation made to fail, and the row the failure must produce.
    struct Case {
        const char* operation;
        Row row;
    } cases[] = {
        {"putDeviceShutdown",
         {"PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})", 500,
          R"({"error":")" + manual + R"j( (id=UPS0000001)"})j", Match::Exact, "putDeviceShutdown 127.0.0.1 UPS0000001"}},
        {"getDeviceLogDay",
         {"GET", "/mon/1.1/device/UPS0000001/histlog/day", "", 500, R"({"error":"no log"})", Match::Exact,
          "getDeviceLogDay 127.0.0.1 UPS0000001"}},
        {"getComputerList",
         {"GET", "/mon/1.1/computer", "", 500, R"({"error":"no log"})", Match::Exact, "getComputerList "}},
        // Failures the static files used to answer.
        {"getDeviceSchedule",
         {"GET", "/mon/1.1/device/UPS0000001/schedule", "", 500, R"({"error":"no log"})", Match::Exact,
          "getDeviceSchedule 127.0.0.1 UPS0000001"}},
        {"getDeviceConfig",
         {"GET", "/mon/1.1/device/config/1/1", "", 500, R"({"error":"no log"})", Match::Exact, "getDeviceConfig 1 1"}},
        {"postTavCfg",
         {"POST", "/mon/1.1/tavcfg", WHOLE_GENERAL, 500, R"({"error":"no log"})", Match::Exact,
          "postTavCfg 127.0.0.1 " + WHOLE_GENERAL}},
    };
    for (const Case& c : cases) {
        // Failures are cleared first, so only this case's operation fails.
        server.clearFailures();
        // Only putDeviceShutdown gets the library's message, and its answer has the id appended;
        // the other operations pass "no log" through unchanged.
        server.fail(c.operation, c.operation == std::string("putDeviceShutdown") ? manual : "no log");
        check(c.row, c.operation);
    }
}

// The page and client.so send a device id as one path segment, its reserved
// characters as %XX: such a device is found, and a broken escape names none.
TEST_F(RestRoutesTest, DeviceIdsArriveDecoded)
{
    // A space, slash, percent, question mark and hash, each percent-encoded in `encoded`, so the
    // id travels as one path segment.
    const std::string id = "UPS 1/2%?#";
    const std::string encoded = "UPS%201%2F2%25%3F%23";
    tarvello::TelvaData data;
    data.actualState.id = id;
    // Adds the device to this computer's data, so the detail route finds it by its decoded id.
    server.updateData(WebServer::LOCAL_HOST, id, data);
    check({"GET", "/mon/1.1/device/" + encoded, "", 200, R"({"device":{"id":"UPS 1/2%?#"}})", Match::Contains, ""},
          "detail");
    check({"PUT", "/mon/1.1/device/" + encoded + "/shutdown", R"({"confirm":1})", 200, "", Match::Exact,
           "putDeviceShutdown 127.0.0.1 " + id},
          "command");
    check({"GET", "/mon/1.1/computer/127.0.0.1/device/" + encoded + "/schedule", "", 200,
           json(server.schedule.toJson()), Match::Exact, "getDeviceSchedule 127.0.0.1 " + id},
          "per-computer read");
    server.clearCalls();
    // "%2" is a broken escape: no route takes it, so the static files answer and no operation is
    // called.
    const testhttp::Reply broken = testhttp::get(url("/mon/1.1/device/UPS%2"));
    EXPECT_NE(broken.header("Content-Type"), "application/json") << "left to the static files";
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(RestRoutesTest, UnroutedRequestsGoToTheStaticFiles)
{
    // "/" is served from index.html in the web root.
    EXPECT_EQ(testhttp::get(url("/")).body, "web page");
    for (const char* method : {"GET", "PUT"}) {
        // An unknown path below /mon matches no route, so the static files answer: not 200, and
        // not JSON.
        const testhttp::Reply reply = testhttp::request(method, url("/mon/1.1/nothing"));
        EXPECT_NE(reply.status, 200) << method;
        EXPECT_NE(reply.header("Content-Type"), "application/json") << method;
    }
    // A write to a static file is refused by the static side, with its own methods and without
    // JSON.
    const testhttp::Reply wrongMethod = testhttp::request("PUT", url("/index.html"), R"({"confirm":1})");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.header("Allow"), "GET, HEAD");
    EXPECT_NE(wrongMethod.header("Content-Type"), "application/json");
    EXPECT_TRUE(server.calls().empty());
}

// A method that a path's routes do not take is told which ones they take,
// in JSON like every answer of the routes, and reaches no operation. So is
// OPTIONS, which the service grants nowhere: for a path no route takes, the
// static files' methods.
TEST_F(RestRoutesTest, AWrongMethodIsToldThePathsMethods)
{
    const std::string device = "/mon/1.1/device/UPS0000001";
    const std::string elsewhere = "/mon/1.1/computer/127.0.0.1/device/UPS0000001";
    // OPTIONS on /index.html gets the JSON 405 with GET, HEAD, unlike the PUT to it in the test
    // above.
    const struct {
        const char* kind;
        const char* method;
        std::string path;
        const char* allow;
    } cases[] = {
        {"read only", "POST", "/mon/1.1/device", "GET, HEAD"},
        {"read only", "DELETE", device + "/histlog/day", "GET, HEAD"},
        {"read only", "PUT", "/mon/1.1/device/config/1/1", "GET, HEAD"},
        {"write only", "GET", device + "/shutdown", "PUT, DELETE"},
        {"write only", "POST", device + "/shutdown", "PUT, DELETE"},
        {"write only", "HEAD", device + "/user", "PUT"},
        {"write only", "PATCH", elsewhere + "/mailtest", "PUT, DELETE"},
        {"read and write", "PUT", device + "/shutcfg", "GET, HEAD, POST"},
        {"read and write", "POST", device, "GET, HEAD, DELETE"},
        {"read and write", "DELETE", "/mon/1.1/tavcfg", "GET, HEAD, POST"},
        {"read and write", "POST", elsewhere + "/schedule", "GET, HEAD, PUT"},
        {"pre-flight", "OPTIONS", device + "/shutcfg", "GET, HEAD, POST"},
        {"pre-flight", "OPTIONS", device + "/shutdown", "PUT, DELETE"},
        {"pre-flight", "OPTIONS", "/index.html", "GET, HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.method + " " + c.path);
        server.clearCalls();
        // Writes carry a valid confirm, so the method is the only reason left to refuse them.
        const bool reads = std::string(c.method) == "GET" || std::string(c.method) == "HEAD";
        const testhttp::Reply reply = testhttp::request(c.method, url(c.path), reads ? "" : R"({"confirm":1})");
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.header("Allow"), c.allow);
        // One Allow header, not several gathered from the path's routes.
        EXPECT_EQ(reply.headerCount("Allow"), 1);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        // A HEAD answer has no body to compare.
        if (std::string(c.method) != "HEAD") {
            EXPECT_EQ(parse(reply.body), parse(R"({"error":"Method not allowed."})")) << reply.body;
        }
        EXPECT_TRUE(server.calls().empty());
    }
}

// HEAD, which every Allow of a read names, is the read's answer without its
// body.
TEST_F(RestRoutesTest, HeadAnswersAsTheReadWithoutBody)
{
    for (const char* path : {"/mon/1.1/device", "/mon/1.1/device/UPS0000001/shutcfg", "/mon"}) {
        SCOPED_TRACE(path);
        const testhttp::Reply read = testhttp::get(url(path));
        const testhttp::Reply head = testhttp::request("HEAD", url(path));
        ASSERT_TRUE(head.ok);
        EXPECT_EQ(head.status, read.status);
        // The GET must succeed, or equal statuses would prove little about HEAD.
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(head.header("Content-Type"), "application/json");
        EXPECT_EQ(head.body, "");
    }
}

// On a kept connection an answer written in several pieces waits for the
// client's delayed acknowledgement, about 40 ms on loopback; one that leaves
// in a single segment cannot stall so. (The first answer on a connection is
// acknowledged at once, as TCP does at a connection's start.) Counted in
// segments, which no load changes; how fast the answers come is
// bench_http's to measure.
TEST_F(RestRoutesTest, AnswersOnAKeptConnectionLeaveInOneSegment)
{
    // No Connection: close, so every later request goes over the same connection.
    const std::string request = "GET /mon/1.1/device/UPS0000001 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    testhttp::RawConnection connection(server.port());
    ASSERT_TRUE(connection.send(request));
    // The first answer is read but not counted, since a connection's first data is acknowledged at
    // once.
    ASSERT_EQ(connection.receiveAnswer().rfind("HTTP/1.1 200 ", 0), 0u);
    for (int i = 0; i < 5; ++i) {
        const long before = connection.dataSegmentsIn();
        ASSERT_TRUE(connection.send(request));
        const std::string answer = connection.receiveAnswer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
        // Exactly one new data segment per answer; any split would show as 2 or more.
        EXPECT_EQ(connection.dataSegmentsIn() - before, 1) << i << ": " << answer;
    }
}

class ScopedLogger {
public:
    // Switches the named logger to trace level with output to `file`, and restores the saved
    // configuration on destruction, so other tests keep their logging.
    ScopedLogger(const char* name, const std::string& file) : fLogger(qel::Logger::getLogger(name))
    {
        fSaved = fLogger->getConfig();
        qel::LoggerConfig config = fSaved;
        config.level = qel::LOG_LEVEL_TRACE;
        config.output = qel::LOG_OUTPUT_FILE;
        config.file = file;
        fLogger->configure(config);
    }
    ~ScopedLogger() { fLogger->configure(fSaved); }

private:
    qel::Logger* fLogger;
    qel::LoggerConfig fSaved;
};

// A file that cannot be opened gives empty text, which then fails the finds that expect lines.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(RestRoutesTest, TraceLinesCarryNeitherBodiesNorPasswords)
{
    const std::string log = webRoot.path().toStdString() + "/trace.log";
    {
        // The inner block restores the logger's configuration before the file is read below.
        ScopedLogger trace("telva", log);
        // The password in this body must not reach the trace.
        testhttp::request("POST", url("/mon/1.1/device/UPS0000001/mailcfg"),
                          R"({"server":"smtp.example","port":587,"password":"body-secret"})");
        // The read does carry the fake's password, so its absence from the trace means the answer
        // body was left out.
        EXPECT_EQ(parse(testhttp::get(url("/mon/1.1/device/UPS0000001/mailcfg")).body).object().value("password"),
                  qel::JsonValue("s3cret"));
    }
    const std::string lines = readFile(log);
    // The request line and a response line beginning with an "auth" key are traced; only bodies
    // and passwords are kept out.
    EXPECT_NE(lines.find("Request: POST /mon/1.1/device/UPS0000001/mailcfg"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Response: {\"auth\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("body-secret"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("s3cret"), std::string::npos) << lines;
}

}  // namespace
