/*
 * Builds sample service data and a table of client-library calls, each listing the HTTP requests
 * it must send and the text it must return, so a test can run every entry against a stub and
 * compare both. The samples are JSON literals parsed into the library's types. entryCases derives
 * each request path from an optional computer and each expected result from the same stub data.
 * Results and expectations go through the same text helpers, so they compare as strings. Readers
 * return their result's JSON text; commands return an empty string and are judged by the request
 * they send.
 */
#include "platform/client_entry_table.h"

#include <memory>

namespace clienttable {

using teststub::StubData;

// The key under which sampleFacts files the local computer, and the one entryCases looks up when
// no computer is given.
const char* const kLocal = "127.0.0.1";

// The outcome of fromJson is not checked, so text that fails to parse yields whatever object the
// document then holds.
qel::JsonObject objectOf(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}


// Expected and actual results both pass through JsonDocument here, so they share one formatting.
std::string textOf(const qel::JsonObject& json)
{
    return qel::JsonDocument(json).toString();
}



// Wraps the rows' JSON under "list", so an empty row list still gives an object holding an empty
// list.
std::string listText(const tarvello::LogEntryList& rows)
{
    qel::JsonArray list;
    for (const tarvello::LogEntry& row : rows)
        list.append(qel::JsonValue(row.toJson()));
    qel::JsonObject json;
    json.setValue("list", qel::JsonValue(list));
    return textOf(json);
}

// Uses the same "list" wrapping for device ids, which is the form getDeviceCount's result is
// compared in.
std::string idsText(const std::vector<std::string>& ids)
{
    qel::JsonArray list;
    for (const std::string& id : ids)
        list.append(qel::JsonValue(id));
    qel::JsonObject json;
    json.setValue("list", qel::JsonValue(list));
    return textOf(json);
}

// Fills every part of a stub device from literals. Only id and model vary, and model goes into
// both the state and the catalogue, so their family and model pair always match.
teststub::StubDevice sampleDevice(const std::string& id, int model)
{
    teststub::StubDevice device;
    // id is spliced into the JSON text as is, so it must contain no quote or backslash.
    device.state = fromJson<tarvello::Device>(
        R"({"id": ")" + id + R"(", "family": 1, "model": )" + std::to_string(model) +
        R"(, "version": "2.04", "idPc": "1700000000000", "last": "2026-03-04T05:06:07.089Z",
            "name": "Tarvello Sim 1200", "userName": "Rack 2", "userProd": "File server", "protocol": "Dorv",
            "port": {"name": "hidraw0", "path": "/dev/hidraw0", "type": "HID", "vid": 4660, "pid": 22136},
            "vars": {"vInput": 0, "vOutput": 119.5, "cBattery": 87, "temperature": 31.5, "lineSense": 3,
                     "ledRed": 255, "tDasko": 7},
            "status": {"connected": 1, "opBattery": 1, "noVInput": 1},
            "failures": {"overload": 1}})");
    device.catalogue = fromJson<tarvello::DeviceConfig>(
        R"({"family": 1, "model": )" + std::to_string(model) +
        R"(, "name": "Tarvello Sim 1200", "caps": {"hasManualShutdown": 1, "hasDaskor": 1, "hasVBattery": 1}})");
    device.countdown = fromJson<tarvello::Regressive>(R"({"cause": 2, "value": 41000, "active": 1})");
    device.shutdown = fromJson<tarvello::DeviceShutCfg>(
        R"({"id": ")" + id + R"(", "enabled": 1, "counterManual": 30, "counterOpBattery": 12, "counterLoBattery": 25,
            "counterFailure": 40, "counterTimer": 50, "counterDasko": 15, "counterBatLevel": 20,
            "remCtrlDelay": 1500, "devShutEnabled": 1, "devStandByKeep": 1, "devShutTimer": 90,
            "cliShutEnabled": 1, "cliHibernate": 0, "cliShutTimer": 8, "cliRun": "/usr/local/bin/save-all"})");
    device.mail = fromJson<tarvello::DeviceMailCfg>(
        R"({"id": ")" + id + R"(", "server": "smtp.example.org", "port": 587, "from": "ups@example.org",
            "auth": 1, "username": "ups", "password": "s3cret", "secure": 1, "test": 0, "enable": 1,
            "to1": "ops@example.org", "to2": "night@example.org", "cc": "boss@example.org"})");
    device.events = fromJson<tarvello::DeviceEventApp>(
        R"({"id": ")" + id + R"(", "dateEvent1": 1700000100, "idEvent1": 5, "dateEvent2": 1700000000,
            "idEvent2": 3})");
    device.dialer = fromJson<tarvello::DeviceDialCfg>(
        R"({"id": ")" + id + R"(", "trigger": 2, "triggerTmr": 60, "outputTmr": 30, "phone1": "+551199990000",
            "phone8": "+551188880000"})");
    // A schedule the engine takes (it has its next off instant) but that is
    // never due while a test runs: no clock shows minute 60.
    device.schedule = fromJson<tarvello::DeviceSchedule>(
        R"({"id": ")" + id + R"(", "option": 0, "houron": 7, "minon": 30, "houroff": 22, "minoff": 60,
            "utcon": 1765030000, "utcoff": 1765000000,
            "allweekday": [2, 3, 4, 5, 6], "allmonth": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})");
    // Each kind gets one row whose event is the kind's index plus 2, so "histlog/day" at index 2
    // gets event 4 and no two kinds expect the same text.
    const char* const kinds[] = {"log", "histlog/hour", "histlog/day", "histlog/month"};
    for (int event = 0; event < 4; ++event) {
        device.logs[kinds[event]] = {fromJson<tarvello::LogEntry>(
            R"({"id": ")" + id + R"(", "event": )" + std::to_string(event + 2) +
            R"(, "dateTime": 1700000000000, "vars": {"vOutput": 120.5}, "flags": {"connected": 1},
                "fail": {"fan": 1}})")};
    }
    return device;
}

// Only the ip field depends on the argument; every other field is fixed.
tarvello::Computer sampleComputer(const std::string& ip)
{
    return fromJson<tarvello::Computer>(R"J({"monVersion": "8.10.0", "apiVersion": "1.1",
        "osVersion": "Debian GNU/Linux 12 (bookworm)", "hostname": "ups-host", "ip": ")J" +
                                        ip + R"(", "port": 4470, "upTime": 1700000000123})");
}

// Holds two devices, of models 1 and 2, and one computer record filed under both the local key and
// the remote key, each with the remote ip.
Facts sampleFacts()
{
    Facts facts;
    facts.id = "SIM1200001";
    facts.spareId = "SIM2200002";
    facts.computer = "192.0.2.10";
    facts.data.computers = {{kLocal, sampleComputer(facts.computer)},
                            {facts.computer, sampleComputer(facts.computer)}};
    facts.data.devices = {{facts.id, sampleDevice(facts.id, 1)}, {facts.spareId, sampleDevice(facts.spareId, 2)}};
    // The catalogue's only key, family 1 and model 2, matches the spare device's catalogue, which
    // getDeviceConfigByModel expects.
    facts.data.catalogue = {{{1, 2}, facts.data.devices[facts.spareId].catalogue}};
    facts.data.general = fromJson<tarvello::TavConfig>(R"({"detect": 2, "theme": 3, "style": 1})");
    facts.data.notify = fromJson<tarvello::NotifyConfig>(R"({"option": 1, "valPercent": 30, "valSecond": 2})");
    return facts;
}

// The returned entries hold copies and shared pointers, with one exception: computer is captured
// as a raw pointer, so the string it points to must outlive the table. facts is read only while
// the table is built.
std::vector<EntryCase> entryCases(const Facts& facts, const char* computer)
{
    const StubData& data = facts.data;
    // A missing id falls back to a blank sample with an empty id. A lvalue and a prvalue in one
    // conditional give a prvalue, so held is a copy bound to the reference in either branch.
    const teststub::StubDevice& held = data.devices.count(facts.id) ? data.devices.at(facts.id) : sampleDevice("", 1);
    const std::string id = facts.id;
    const char* const pc = computer;
    // A null computer gives "/mon/1.1"; a computer gives "/mon/1.1/computer/<computer>", and dev
    // then becomes "<base>/device/<id>".
    const std::string base = pc ? std::string("/mon/1.1/computer/") + pc : "/mon/1.1";
    const std::string dev = base + "/device/" + id;
    const std::string listRequest = "GET " + base + "/device";
    // The list request comes first, followed by one detail request per device in data.devices'
    // iteration order. getDeviceList and getRegressiveCounterList both expect this sequence.
    std::vector<std::string> listAndDetails{listRequest};
    tarvello::DeviceMap devices;
    tarvello::RegressiveMap countdowns;
    std::vector<std::string> ids;
    for (const auto& [key, device] : data.devices) {
        listAndDetails.push_back("GET " + base + "/device/" + key);
        devices[key] = device.state;
        countdowns[key] = device.countdown;
        ids.push_back(key);
    }
    // Only ip, hostname and port are kept for the expected computer map. ip comes from the map
    // key, so the local entry's ip is the local key rather than the record's ip.
    tarvello::ComputerMap computers;
    for (const auto& [ip, computer] : data.computers) {
        computers[ip].ip = ip;
        computers[ip].hostname = computer.hostname;
        computers[ip].port = computer.port;
    }
    // Round-trips the user body through objectOf and textOf, so the expected request body takes
    // textOf's formatting.
    const std::string user = textOf(objectOf(R"({"userName": ")" + held.state.userName + R"(", "userProd": ")" +
                                             held.state.userProd + R"("})"));
    const std::string confirm = R"({"confirm":1})";
    qel::JsonObject scheduleBody = held.schedule.toJson();
    // Sets the two mask fields to the same days and months sampleDevice gives, each taken as the
    // "a" member of a parsed wrapper object.
    scheduleBody.setValue("allweekday", qel::JsonValue(objectOf(R"({"a": [2, 3, 4, 5, 6]})").value("a")));
    scheduleBody.setValue("allmonth",
                          qel::JsonValue(objectOf(R"({"a": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})").value("a")));

    // record makes an entry return the text of what a reader returned; command runs a call without
    // a result and returns an empty string, matching the "" expected for every command.
    auto record = [](auto read) { return [read](LibClient& c) { return textOf(read(c)); }; };
    auto command = [](auto run) {
        return [run](LibClient& c) {
            run(c);
            return std::string();
        };
    };
    // Mutable copies for the stores, which take pointers.
    auto mail = std::make_shared<tarvello::DeviceMailCfg>(held.mail);
    auto events = std::make_shared<tarvello::DeviceEventApp>(held.events);
    auto dialer = std::make_shared<tarvello::DeviceDialCfg>(held.dialer);
    auto shutdown = std::make_shared<tarvello::DeviceShutCfg>(held.shutdown);
    auto schedule = std::make_shared<tarvello::DeviceSchedule>(held.schedule);
    // The lambdas capture these shared pointers by value, so each copy the stores point at stays
    // alive as long as an entry that uses it.
    auto general = std::make_shared<tarvello::TavConfig>(data.general);
    auto notify = std::make_shared<tarvello::NotifyConfig>(data.notify);
    const std::string userName = held.state.userName;
    const std::string userProd = held.state.userProd;
    const std::string spare = facts.spareId;
    // This lambda captures held by reference; it is called only while the table is built, and a
    // kind without logs expects an empty list.
    const auto logs = [&](const char* kind) {
        return held.logs.count(kind) ? listText(held.logs.at(kind)) : listText({});
    };

    // Each entry gives a name, two flags, the call, its requests in order and the expected text.
    // getVersion expects the record filed under the given computer or the local key, or a default
    // Computer's text if neither exists. getDeviceConfigByModel and the four general and notify
    // config entries use fixed "/mon/1.1" paths whatever the computer. deleteDevice targets the
    // spare device, so the device under id stays for the other entries.
    return {
        {"getVersion", false, true, record([=](LibClient& c) { return c.version(nullptr, pc); }), {"GET " + base},
         textOf(data.computers.count(pc ? pc : kLocal) ? data.computers.at(pc ? pc : kLocal) : tarvello::Computer())},
        {"getDeviceCount", false, true, [=](LibClient& c) { return idsText(c.countDevices(nullptr, pc)); },
         {listRequest}, idsText(ids)},
        {"getDeviceList", false, true, [=](LibClient& c) { return mapText(c.devices(nullptr, pc)); }, listAndDetails,
         mapText(devices)},
        {"getDevice", true, true, record([=](LibClient& c) { return c.device(nullptr, pc, id.c_str()); }),
         {"GET " + dev}, textOf(held.state)},
        {"getDeviceConfig", true, true, record([=](LibClient& c) { return c.config(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/config"}, textOf(held.catalogue)},
        {"getDeviceConfigByModel", false, false, record([=](LibClient& c) { return c.config(nullptr, pc, 1, 2); }),
         {"GET /mon/1.1/device/config/1/2"},
         data.catalogue.count({1, 2}) ? textOf(data.catalogue.at({1, 2})) : ""},
        {"getRegressiveCounterList", false, true, [=](LibClient& c) { return mapText(c.counters(nullptr, pc)); },
         listAndDetails, mapText(countdowns)},
        {"getRegressiveCounter", true, true, record([=](LibClient& c) { return c.counter(nullptr, pc, id.c_str()); }),
         {"GET " + dev}, textOf(held.countdown)},
        {"changeUserDevice", true, true, command([=](LibClient& c) {
             // Writes back the held device's own user name and product, the same values the
             // expected user body carries.
             c.changeUserDevice(nullptr, pc, id.c_str(), userName.c_str(), userProd.c_str());
         }),
         {"PUT " + dev + "/user " + user}, ""},
        {"changeColorDevice", true, true,
         command([=](LibClient& c) { c.changeColorDevice(nullptr, pc, id.c_str(), 255, 128, 0, true); }),
         {"PUT " + dev + R"(/color {"blue":0,"confirm":1,"green":128,"random":1,"red":255})"}, ""},
        {"clearEventsDevice", true, true, command([=](LibClient& c) { c.clearEventsDevice(nullptr, pc, id.c_str()); }),
         {"PUT " + dev + "/clearevents " + confirm}, ""},
        {"deviceLog", true, true,
         [=](LibClient& c) { return listText(c.deviceLog(nullptr, pc, id.c_str())); }, {"GET " + dev + "/log"},
         logs("log")},
        {"deviceLogHour", true, true, [=](LibClient& c) { return listText(c.deviceLogHour(nullptr, pc, id.c_str())); },
         {"GET " + dev + "/histlog/hour"}, logs("histlog/hour")},
        {"deviceLogDay", true, true, [=](LibClient& c) { return listText(c.deviceLogDay(nullptr, pc, id.c_str())); },
         {"GET " + dev + "/histlog/day"}, logs("histlog/day")},
        {"deviceLogMonth", true, true,
         [=](LibClient& c) { return listText(c.deviceLogMonth(nullptr, pc, id.c_str())); },
         {"GET " + dev + "/histlog/month"}, logs("histlog/month")},
        {"devMailConfig", true, true, record([=](LibClient& c) { return c.devMailConfig(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/mailcfg"}, textOf(held.mail)},
        {"updDevMailConfig", true, true,
         command([=](LibClient& c) { c.updDevMailConfig(nullptr, pc, id.c_str(), mail.get()); }),
         {"POST " + dev + "/mailcfg " + textOf(held.mail)}, ""},
        {"manualDevMailTest", true, true, command([=](LibClient& c) { c.manualDevMailTest(nullptr, pc, id.c_str()); }),
         {"PUT " + dev + "/mailtest " + confirm}, ""},
        {"cancelDevMailTest", true, true, command([=](LibClient& c) { c.cancelDevMailTest(nullptr, pc, id.c_str()); }),
         {"DELETE " + dev + "/mailtest " + confirm}, ""},
        {"devEventApp", true, true, record([=](LibClient& c) { return c.devEventApp(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/eventapp"}, textOf(held.events)},
        {"updDevEventApp", true, true,
         command([=](LibClient& c) { c.updDevEventApp(nullptr, pc, id.c_str(), events.get()); }),
         {"POST " + dev + "/eventapp " + textOf(held.events)}, ""},
        {"devDialerConfig", true, true,
         record([=](LibClient& c) { return c.devDialerConfig(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/dialcfg"}, textOf(held.dialer)},
        {"updDevDialerConfig", true, true,
         command([=](LibClient& c) { c.updDevDialerConfig(nullptr, pc, id.c_str(), dialer.get()); }),
         {"POST " + dev + "/dialcfg " + textOf(held.dialer)}, ""},
        {"devShutdownConfig", true, true,
         record([=](LibClient& c) { return c.devShutdownConfig(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/shutcfg"}, textOf(held.shutdown)},
        {"updDevShutdownConfig", true, true,
         command([=](LibClient& c) { c.updDevShutdownConfig(nullptr, pc, id.c_str(), shutdown.get()); }),
         {"POST " + dev + "/shutcfg " + textOf(held.shutdown)}, ""},
        {"manualDevShutdown", true, true, command([=](LibClient& c) { c.manualDevShutdown(nullptr, pc, id.c_str()); }),
         {"PUT " + dev + "/shutdown " + confirm}, ""},
        {"cancelDevShutdown", true, true, command([=](LibClient& c) { c.cancelDevShutdown(nullptr, pc, id.c_str()); }),
         {"DELETE " + dev + "/shutdown " + confirm}, ""},
        {"manualDevDischarge", true, true,
         command([=](LibClient& c) { c.manualDevDischarge(nullptr, pc, id.c_str(), 2); }),
         {"PUT " + dev + R"(/discharge {"confirm":1,"discharge":2})"}, ""},
        {"deviceSetICBattery", true, true,
         command([=](LibClient& c) { c.deviceSetICBattery(nullptr, pc, id.c_str(), 1); }),
         {"PUT " + dev + R"(/icbattery {"confirm":1,"icbattery":1})"}, ""},
        {"deviceSetLineSense", true, true,
         command([=](LibClient& c) { c.deviceSetLineSense(nullptr, pc, id.c_str(), 3); }),
         {"PUT " + dev + R"(/linesense {"confirm":1,"linesense":3})"}, ""},
        {"deviceProgDaskor", true, true,
         command([=](LibClient& c) { c.deviceProgDaskor(nullptr, pc, id.c_str(), 1, 0, 5000000000L); }),
         {"PUT " + dev + R"(/daskor {"confirm":1,"counter":5000000000,"restart":0,"status":1})"}, ""},
        // The schedule's masks come back as numbers and go out as lists.
        {"devSchedule", true, true, record([=](LibClient& c) { return c.devSchedule(nullptr, pc, id.c_str()); }),
         {"GET " + dev + "/schedule"}, textOf(held.schedule)},
        {"updDevSchedule", true, true,
         command([=](LibClient& c) { c.updDevSchedule(nullptr, pc, id.c_str(), schedule.get()); }),
         {"PUT " + dev + "/schedule " + textOf(scheduleBody)}, ""},
        {"tarvelloConfig", false, false, record([=](LibClient& c) { return c.tarvelloConfig(nullptr, pc); }),
         {"GET /mon/1.1/tavcfg"}, textOf(data.general)},
        {"updTarvelloConfig", false, false, command([=](LibClient& c) { c.updTarvelloConfig(nullptr, pc, general.get()); }),
         {"POST /mon/1.1/tavcfg " + textOf(data.general)}, ""},
        {"notifyConfig", false, false, record([=](LibClient& c) { return c.notifyConfig(nullptr, pc); }),
         {"GET /mon/1.1/notifycfg"}, textOf(data.notify)},
        {"updNotifyConfig", false, false, command([=](LibClient& c) { c.updNotifyConfig(nullptr, pc, notify.get()); }),
         {"POST /mon/1.1/notifycfg " + textOf(data.notify)}, ""},
        // The computer list takes no computer.
        {"getComputerList", false, true, [](LibClient& c) { return mapText(c.computers(nullptr)); },
         {"GET /mon/1.1/computer"}, mapText(computers)},
        {"deleteDevice", true, true, command([=](LibClient& c) { c.deleteDevice(nullptr, pc, spare.c_str()); }),
         {"DELETE " + base + "/device/" + spare}, ""},
    };
}

}  // namespace clienttable
