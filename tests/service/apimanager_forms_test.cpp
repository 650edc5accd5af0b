/*
 * Checks that each overload of an ApiManager resource method answers exactly as the overload
 * taking a host and a device id as C strings, which serves as the working form. Each test fills a
 * CapturingWebServer's cache, runs a form and its working form through outcomeOf, and compares
 * status, text body and recorded service calls with expectSame. outcomeOf clears the server's
 * recorded calls before each call, so outcomes never share calls and may be taken in any order.
 * Unknown hosts and devices are probed as well, to show that every form reports them the same way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_webserver.h"
#include "service/apimanager.h"

namespace {

using Answer = qel::HttpJsonResponse;
using tarvello::ApiManager;
using tarvello::WebServer;

// What one call of a form amounts to: its answer and the service calls it made.
struct Outcome {
    int status;
    std::string body;
    // The service operations the capturing server recorded during this one call, in the order they
    // were made.
    std::vector<std::string> calls;
};

// Clearing first matters: without it the calls of an earlier outcome would still be listed and two
// equal forms would never compare equal.
Outcome outcomeOf(CapturingWebServer& server, const std::function<Answer()>& call)
{
    server.clearCalls();
    const Answer answer = call();
    return {answer.status, answer.toString(), server.calls()};
}

// All three parts must match; the label only names the failing case in the test output.
void expectSame(const Outcome& form, const Outcome& working, const std::string& what)
{
    EXPECT_EQ(form.status, working.status) << what;
    EXPECT_EQ(form.body, working.body) << what;
    EXPECT_EQ(form.calls, working.calls) << what;
}

// Every form of a device resource without host must act as the form for
// "127.0.0.1", and every form with strings as the text form, for devices on
// this computer and on another: same answer, same service calls.
TEST(ApiFormsTest, EveryDeviceResourceFormActsAsItsWorkingForm)
{
    CapturingWebServer server;
    // The cache then gets a second computer, OTHER_HOST, with its own device beside this
    // computer's LOCAL_DEVICE.
    fillCache(server);
    // The other computer's device is of another model, so that every answer
    // from the cache tells the two apart.
    tarvello::TelvaData otherDevice;
    otherDevice.actualState.id = OTHER_DEVICE;
    // Family 7 and the name are set both in the state and in the config, so either record read
    // from the cache differs from the local device's.
    otherDevice.actualState.family = 7;
    otherDevice.config.family = 7;
    otherDevice.config.name = "Closet 3000";
    server.updateData(OTHER_HOST, OTHER_DEVICE, otherDevice);
    ApiManager api(&server);

    // The values the resources' extra parameters take, under their names.
    const char* const userName = "Ana";
    const char* const userProd = "Rack 2";
    const int discharge = 2;
    const int icBattery = 3;
    const int lineSense = 4;
    const int status = 1;
    const int restart = 5;
    const long counter = 300;
    const int red = 10;
    const int green = 20;
    const int blue = 30;
    const bool random = true;
    // The sample sets one field each from two kinds of settings, and every body-taking lambda
    // posts a copy of this same object.
    qel::JsonObject sample;
    sample.setValue("houron", qel::JsonValue(7));
    sample.setValue("server", qel::JsonValue("smtp.example"));

    // Four callers per resource: the working form with a C-string host and id, the local form by
    // C-string id, the local form by string id, and the form by host and id strings.
    struct Case {
        std::string resource;
        std::function<Answer(const char* host, const char* id)> working;
        std::function<Answer(const char* id)> local;
        std::function<Answer(const std::string& id)> localString;
        std::function<Answer(const std::string& host, const std::string& id)> strings;
    };
    // Each lambda posts a fresh copy of the sample body.
#define TAV_FORMS_CASE(name, params, args)                                                                      \
    Case{#name,                                                                                                \
         [&](const char* host, const char* id) {                                                               \
             qel::JsonObject body = sample;                                                                    \
             return api.name(host, id TARVELLO_API_SPLICE args);                                               \
         },                                                                                                    \
         [&](const char* id) {                                                                                 \
             qel::JsonObject body = sample;                                                                    \
             return api.name(id TARVELLO_API_SPLICE args);                                                     \
         },                                                                                                    \
         [&](const std::string& id) {                                                                          \
             qel::JsonObject body = sample;                                                                    \
             return api.name(id TARVELLO_API_SPLICE args);                                                     \
         },                                                                                                    \
         [&](const std::string& host, const std::string& id) {                                                 \
             qel::JsonObject body = sample;                                                                    \
             return api.name(host, id TARVELLO_API_SPLICE args);                                               \
         }},
    // The resource list expands the macro once per device resource, and args adds that resource's
    // extra arguments after the id, drawn from the locals above by name.
    const std::vector<Case> cases = {TARVELLO_API_DEVICE_RESOURCES(TAV_FORMS_CASE)};
#undef TAV_FORMS_CASE

    std::set<std::string> names;
    for (const Case& c : cases)
        names.insert(c.resource);
    // The set holds distinct names only, so the size counts the different resources that came out
    // of the expansion.
    ASSERT_EQ(names.size(), 28u) << "every device resource, once";

    for (const Case& c : cases) {
        // LOCAL_HOST with LOCAL_DEVICE is the baseline both id-only forms must reproduce, body and
        // calls alike.
        const Outcome localWorking = outcomeOf(server, [&] { return c.working(WebServer::LOCAL_HOST, LOCAL_DEVICE); });
        expectSame(outcomeOf(server, [&] { return c.local(LOCAL_DEVICE); }), localWorking, c.resource + "(id)");
        expectSame(outcomeOf(server, [&] { return c.localString(LOCAL_DEVICE); }), localWorking,
                   c.resource + "(id string)");

        // Another computer: the device there and the host the service is
        // told differ from this computer's, so a form that lost its host shows.
        const Outcome otherWorking = outcomeOf(server, [&] { return c.working("192.0.2.10", OTHER_DEVICE); });
        expectSame(outcomeOf(server, [&] { return c.strings("192.0.2.10", OTHER_DEVICE); }), otherWorking,
                   c.resource + "(host string, id string)");
        // If both computers gave identical outcomes, a form that ignored its host would still
        // pass, so at least the body or the calls must differ.
        EXPECT_TRUE(otherWorking.body != localWorking.body || otherWorking.calls != localWorking.calls)
            << c.resource << ": the two computers must tell the forms apart";

        // Mixed case is deliberate: the expected error shows the host lowercased as
        // "nosuch.example" and the status is 404.
        const Outcome unknownHost = outcomeOf(server, [&] { return c.strings("NoSuch.Example", LOCAL_DEVICE); });
        EXPECT_EQ(unknownHost.status, 404) << c.resource;
        EXPECT_EQ(unknownHost.body, R"j({"error":"Computer not found. (ip=nosuch.example)"})j") << c.resource;
        // Only the body is checked for an unknown device, and no service call may be recorded, so
        // the refusal comes before the service is asked.
        const Outcome unknownDevice = outcomeOf(server, [&] { return c.localString("UPS9999999"); });
        EXPECT_EQ(unknownDevice.body, R"j({"error":"Device not found. (id=UPS9999999)"})j") << c.resource;
        EXPECT_TRUE(unknownDevice.calls.empty()) << c.resource;
    }
}

// The forms without a device: the computer's record and device list by host
// string, and this computer's settings with a host string or none.
TEST(ApiFormsTest, HostFormsOfTheComputerAndItsSettings)
{
    CapturingWebServer server;
    fillCache(server);
    ApiManager api(&server);
    qel::JsonObject settings;
    // This body appears verbatim as {"theme":2} in the recorded postTavCfg call further down.
    settings.setValue("theme", qel::JsonValue(2));

    struct Case {
        const char* what;
        std::function<Answer()> form;
        std::function<Answer()> working;
    } cases[] = {
        {"getVersion(string)", [&] { return api.getVersion(std::string(OTHER_HOST)); },
         [&] { return api.getVersion(OTHER_HOST); }},
        {"getVersion(string) unknown", [&] { return api.getVersion(std::string("10.9.9.9")); },
         [&] { return api.getVersion("10.9.9.9"); }},
        {"getDeviceList(string)", [&] { return api.getDeviceList(std::string(OTHER_HOST)); },
         [&] { return api.getDeviceList(OTHER_HOST); }},
        {"getDeviceList(string) local", [&] { return api.getDeviceList(std::string()); },
         [&] { return api.getDeviceList(WebServer::LOCAL_HOST); }},
        {"getTavCfg()", [&] { return api.getTavCfg(); }, [&] { return api.getTavCfg(WebServer::LOCAL_HOST); }},
        {"getTavCfg(string)", [&] { return api.getTavCfg(std::string("10.1.1.1")); },
         [&] { return api.getTavCfg("10.1.1.1"); }},
        {"postTavCfg(body)", [&] { return api.postTavCfg(settings); },
         [&] { return api.postTavCfg(WebServer::LOCAL_HOST, settings); }},
        {"postTavCfg(string, body)", [&] { return api.postTavCfg(std::string("10.1.1.1"), settings); },
         [&] { return api.postTavCfg("10.1.1.1", settings); }},
        {"getNotifyCfg()", [&] { return api.getNotifyCfg(); },
         [&] { return api.getNotifyCfg(WebServer::LOCAL_HOST); }},
        {"getNotifyCfg(string)", [&] { return api.getNotifyCfg(std::string("127.0.0.1")); },
         [&] { return api.getNotifyCfg("127.0.0.1"); }},
        {"postNotifyCfg(body)", [&] { return api.postNotifyCfg(settings); },
         [&] { return api.postNotifyCfg(WebServer::LOCAL_HOST, settings); }},
        {"postNotifyCfg(string, body)", [&] { return api.postNotifyCfg(std::string("10.1.1.1"), settings); },
         [&] { return api.postNotifyCfg("10.1.1.1", settings); }},
    };
    for (const auto& c : cases)
        expectSame(outcomeOf(server, c.form), outcomeOf(server, c.working), c.what);

    // Without host the settings are this computer's and reach the service.
    EXPECT_EQ(outcomeOf(server, [&] { return api.postTavCfg(settings); }).calls,
              std::vector<std::string>{R"(postTavCfg 127.0.0.1 {"theme":2})"});
    // A recorded call reads as the operation's name, then the host, then the body's JSON when
    // there is one.
    EXPECT_EQ(outcomeOf(server, [&] { return api.getNotifyCfg(); }).calls,
              std::vector<std::string>{"getNotifyCfg 127.0.0.1"});
    EXPECT_EQ(api.getTavCfg(std::string("10.1.1.1")).status, 404);
}

}  // namespace
