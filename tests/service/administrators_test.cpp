// Who may change what the service does and read its secrets: root, the
// service's user and the members of the group "tarvello". In process, with
// the peer's owner injected as the server hands it over and the group's
// membership injected at its one seam; the system tests run programs as
// another user against the real service.
#include "service/administrators.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "captured_service_log.h"
#include "fake_webserver.h"
#include "qel/json.h"
#include "qel/logger.h"

namespace {

using tarvello::Administrators;

constexpr uid_t NOBODY = 65534;
// A user the injected membership lists in the group, and one it does not.
constexpr uid_t MEMBER = 4242;
constexpr uid_t STRANGER = 4343;
const char* const LOOPBACK = "127.0.0.1";
const char* const FAR_AWAY = "203.0.113.5";

bool injectedMembership(uid_t user, const std::string& group)
{
    return user == MEMBER && group == Administrators::GROUP;
}

TEST(AdministratorsTest, RootTheServicesUserAndTheGroupsMembersMayAdministerAndNobodyElse)
{
    constexpr uid_t SERVICE_USER = 990;
    struct Case {
        const char* who;
        uid_t owner;
        bool may;
        bool looksUp;  // whether the group's membership is asked
    } cases[] = {
        {"root", 0, true, false},
        {"the service's user", SERVICE_USER, true, false},
        {"a member of the group", MEMBER, true, true},
        {"a user outside the group", STRANGER, false, true},
        {"nobody", NOBODY, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        std::vector<std::string> asked;
        const Administrators administrators(SERVICE_USER, [&](uid_t user, const std::string& group) {
            asked.push_back(std::to_string(user) + " in " + group);
            return injectedMembership(user, group);
        });
        EXPECT_EQ(administrators.mayAdminister(c.owner), c.may);
        EXPECT_EQ(asked, c.looksUp ? std::vector<std::string>{std::to_string(c.owner) + " in tarvello"}
                                   : std::vector<std::string>{});
    }
}

// The system's own lists: root is in its account's group, nobody is not in
// root's, and a group or an account the system does not know has no
// members.
TEST(AdministratorsTest, TheSystemsGroupListsDecideMembership)
{
    const group* rootGroup = getgrgid(0);
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(rootGroup, nullptr);
    ASSERT_NE(nobody, nullptr);
    const std::string rootGroupName = rootGroup->gr_name;
    EXPECT_TRUE(Administrators::systemMembership(0, rootGroupName));
    EXPECT_FALSE(Administrators::systemMembership(nobody->pw_uid, rootGroupName));
    EXPECT_FALSE(Administrators::systemMembership(0, "tarvello-no-such-group"));
    constexpr uid_t NO_ACCOUNT = 3999999999u;
    ASSERT_EQ(getpwuid(NO_ACCOUNT), nullptr);
    EXPECT_FALSE(Administrators::systemMembership(NO_ACCOUNT, rootGroupName));
}

// Who sends a request: its address and, on this computer, the owner of the
// client's socket as the kernel showed it.
struct Peer {
    const char* who;
    const char* address;
    std::optional<uid_t> owner;
    bool mayAdminister;
};

std::vector<Peer> peers()
{
    return {
        {"nobody", LOOPBACK, NOBODY, false},
        {"a user outside the group", LOOPBACK, STRANGER, false},
        {"an owner not shown", LOOPBACK, std::nullopt, false},
        {"another computer", FAR_AWAY, std::nullopt, false},
        {"root", LOOPBACK, 0u, true},
        {"the service's user", LOOPBACK, geteuid(), true},
        {"a member of the group", LOOPBACK, MEMBER, true},
    };
}

std::string json(const qel::JsonObject& object) { return qel::JsonDocument(object).toJson(false); }

qel::JsonObject parse(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

class AdministratorRuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillCache(server);
        server.setGroupMembership(injectedMembership);
        server.shut.cliRun = COMMAND;
        server.shut.counterOpBattery = 5;
        server.mail.server = "smtp.example";
        server.mail.password = PASSWORD;
        tarvello::TelvaData data;
        data.actualState.id = LOCAL_DEVICE;
        data.shutCfg = server.shut;
        server.updateData(LOOPBACK, LOCAL_DEVICE, data);
    }

    Dispatched send(const Peer& peer, const char* method, const std::string& uri, const std::string& body = "")
    {
        return dispatchOwned(server, method, uri, body, peer.address, peer.owner);
    }

    static constexpr const char* COMMAND = "/usr/local/sbin/save-work --now";
    static constexpr const char* PASSWORD = "s3cret";
    CapturingWebServer server;
};

// Every kind of write, each with a body its route takes.
struct Write {
    const char* method;
    std::string uri;
    std::string body;
};

std::vector<Write> everyKindOfWrite()
{
    const std::string device = "/mon/1.1/device/UPS0000001";
    const std::string confirm = R"({"confirm":1})";
    qel::JsonObject schedule = tarvello::DeviceSchedule().toJson();
    schedule.setValue("allweekday", qel::JsonValue(qel::JsonArray()));
    schedule.setValue("allmonth", qel::JsonValue(qel::JsonArray()));
    return {
        {"PUT", device + "/shutdown", confirm},
        {"DELETE", device + "/shutdown", confirm},
        {"PUT", "/mon/1.1/computer/127.0.0.1/device/UPS0000001/shutdown", confirm},
        {"PUT", device + "/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":10})"},
        {"PUT", device + "/discharge", R"({"confirm":1,"discharge":1})"},
        {"PUT", device + "/icbattery", R"({"confirm":1,"icbattery":1})"},
        {"PUT", device + "/linesense", R"({"confirm":1,"linesense":1})"},
        {"PUT", device + "/color", R"({"confirm":1,"red":1,"green":2,"blue":3})"},
        {"PUT", device + "/clearevents", confirm},
        {"PUT", device + "/mailtest", confirm},
        {"DELETE", device + "/mailtest", confirm},
        {"PUT", device + "/user", R"({"userName":"rack","userProd":"files"})"},
        {"PUT", device + "/schedule", json(schedule)},
        {"POST", device + "/shutcfg", json(tarvello::DeviceShutCfg().toJson())},
        {"POST", device + "/mailcfg", R"({"port":587})"},
        {"POST", device + "/eventapp", json(tarvello::DeviceEventApp().toJson())},
        {"POST", device + "/dialcfg", json(tarvello::DeviceDialCfg().toJson())},
        {"POST", "/mon/1.1/tavcfg", json(tarvello::TavConfig().toJson())},
        {"POST", "/mon/1.1/notifycfg", json(tarvello::NotifyConfig().toJson())},
        {"DELETE", device, ""},
        {"PATCH", device, ""},
    };
}

TEST_F(AdministratorRuleTest, OnlyAnAdministratorChangesAnything)
{
    for (const Peer& peer : peers()) {
        for (const Write& write : everyKindOfWrite()) {
            SCOPED_TRACE(std::string(peer.who) + ": " + write.method + " " + write.uri);
            server.clearCalls();
            const Dispatched result = send(peer, write.method, write.uri, write.body);
            ASSERT_TRUE(result.answered);
            if (peer.mayAdminister) {
                EXPECT_NE(result.answer.status, 403) << result.answer.toString();
                if (std::string(write.method) != "PATCH") {
                    EXPECT_FALSE(server.calls().empty()) << result.answer.toString();
                }
                continue;
            }
            EXPECT_EQ(result.answer.status, 403);
            EXPECT_TRUE(server.calls().empty());
            const qel::JsonObject body = result.answer.document.object();
            if (std::string(peer.address) == FAR_AWAY) {
                // Other computers are told as before.
                EXPECT_EQ(result.answer.toString(), R"({"error":"Command not allowed from a remote computer."})");
                continue;
            }
            EXPECT_EQ(body.value("cause"), qel::JsonValue("admin"));
            const std::string error = body.value("error").toString();
            EXPECT_NE(error.find("Only root, the service's user and members of the group tarvello may change"),
                      std::string::npos)
                << error;
            EXPECT_NE(error.find(peer.owner ? "this connection belongs to user " + std::to_string(*peer.owner) + "."
                                            : std::string("the owner of this connection is not shown.")),
                      std::string::npos)
                << error;
        }
    }
}

// Each answer that carries the command root runs or the mail password, for
// each peer: the secret itself, null where it is withheld, and nothing at
// all for another computer; the rest of the answer alike for all.
TEST_F(AdministratorRuleTest, SecretsGoToAdministratorsAloneAndAreMarkedWhereWithheld)
{
    struct Read {
        std::string uri;
        const char* field;
        const char* secret;
        std::function<qel::JsonObject(const qel::JsonObject&)> record;  // where the answer holds it
    };
    const auto whole = [](const qel::JsonObject& answer) { return answer; };
    const auto policyOfDetail = [](const qel::JsonObject& answer) {
        return answer.value("device").toObject().value("shutdown").toObject();
    };
    const Read reads[] = {
        {"/mon/1.1/device/UPS0000001", "cliRun", COMMAND, policyOfDetail},
        {"/mon/1.1/computer/127.0.0.1/device/UPS0000001", "cliRun", COMMAND, policyOfDetail},
        {"/mon/1.1/device/UPS0000001/shutcfg", "cliRun", COMMAND, whole},
        {"/mon/1.1/computer/127.0.0.1/device/UPS0000001/shutcfg", "cliRun", COMMAND, whole},
        {"/mon/1.1/device/UPS0000001/mailcfg", "password", PASSWORD, whole},
    };
    for (const Read& read : reads) {
        for (const Peer& peer : peers()) {
            SCOPED_TRACE(std::string(peer.who) + ": GET " + read.uri);
            const Dispatched result = send(peer, "GET", read.uri);
            ASSERT_EQ(result.answer.status, 200);
            const std::string text = result.answer.toString();
            const qel::JsonObject record = read.record(parse(text));
            if (peer.mayAdminister) {
                EXPECT_EQ(record.value(read.field), qel::JsonValue(read.secret)) << text;
                continue;
            }
            EXPECT_EQ(text.find(read.secret), std::string::npos) << text;
            if (std::string(peer.address) == FAR_AWAY) {
                EXPECT_FALSE(record.contains(read.field)) << text;
            } else {
                EXPECT_TRUE(record.contains(read.field) && record.value(read.field).isNull()) << text;
            }
            EXPECT_FALSE(record.value(read.field == std::string("cliRun") ? "counterOpBattery" : "server").isNull())
                << text;
        }
    }
}

// Every write and every read that may give a secret waits for a verdict on
// its connection's owner; the other reads do not. The device's detail,
// which every client polls, waits only where no new look at the owner is
// needed, or from a privileged port (the shutdown agent's).
TEST_F(AdministratorRuleTest, WritesAndTheReadsOfSecretsWaitForAVerdict)
{
    const qel::ConnectionPeer nobody = qel::ConnectionPeer::ofUser(NOBODY);
    const qel::ConnectionPeer notShown = qel::ConnectionPeer::ofUser(std::nullopt);
    const qel::ConnectionPeer privileged = qel::ConnectionPeer::ofPrivilegedPort();
    struct Case {
        const char* method;
        const char* uri;
        bool needs;
        qel::ConnectionPeer peer;
    } cases[] = {
        {"GET", "/mon/1.1/device/UPS0000001", true, nobody},
        {"GET", "/mon/1.1/computer/127.0.0.1/device/UPS0000001", true, nobody},
        {"GET", "/mon/1.1/device/UPS0000001", true, privileged},
        {"GET", "/mon/1.1/device/UPS0000001", false, notShown},
        {"GET", "/mon/1.1/device/UPS0000001/shutcfg", true, notShown},
        {"POST", "/mon/1.1/tavcfg", true, notShown},
        {"GET", "/mon/1.1/device", false, privileged},
        {"GET", "/mon/1.1/device", false, nobody},
        {"GET", "/mon/1.1/device/UPS0000001/histlog/hour", false, nobody},
        {"GET", "/mon", false, nobody},
        {"GET", "/index.html", false, nobody},
        {"HEAD", "/mon/1.1/device/UPS0000001/shutcfg", false, nobody},
        {"OPTIONS", "/mon/1.1/device/UPS0000001/shutcfg", false, nobody},
        {"GET", "/mon/1.1/device/UPS0000001/shutcfg", true, nobody},
        {"GET", "/mon/1.1/device/UPS0000001/shutcf%67", true, nobody},
        {"GET", "/mon/1.1/computer/127.0.0.1/device/UPS0000001/shutcfg", true, nobody},
        {"GET", "/mon/1.1/device/UPS0000001/mailcfg", true, nobody},
        {"POST", "/mon/1.1/tavcfg", true, nobody},
        {"PUT", "/mon/1.1/device/UPS0000001/shutdown", true, nobody},
        {"DELETE", "/mon/1.1/device/UPS0000001", true, nobody},
        {"PATCH", "/index.html", true, nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.uri);
        qel::HttpMessage message;
        message.method = c.method;
        message.uri = c.uri;
        message.remoteIp = LOOPBACK;
        message.peer = c.peer;
        EXPECT_EQ(server.needsOwnerVerdict(qel::HttpServerRequest(&message)), c.needs);
    }
}

// The page sends back what it read: an administrator whose read was
// withheld (its owner not shown then) sends the secret as null, which keeps
// the stored one; an empty text still empties it.
TEST_F(AdministratorRuleTest, AWriteSendingAWithheldSecretBackAsNullKeepsTheStoredOne)
{
    const Peer root = {"root", LOOPBACK, 0u, true};
    struct Case {
        const char* what;
        std::string uri;
        const char* field;
        std::string sent;    // the field's JSON value in the write
        std::string stored;  // the service's record's field, "" for none
        const char* call;    // the write's service operation
        std::string kept;    // the field's JSON value reaching it, "" for none
    } cases[] = {
        {"a withheld command", "/mon/1.1/device/UPS0000001/shutcfg", "cliRun", "null", COMMAND, "postDeviceShutCfg",
         std::string("\"") + COMMAND + "\""},
        {"an emptied command", "/mon/1.1/device/UPS0000001/shutcfg", "cliRun", "\"\"", COMMAND, "postDeviceShutCfg",
         "\"\""},
        {"a new command", "/mon/1.1/device/UPS0000001/shutcfg", "cliRun", "\"/bin/true\"", COMMAND,
         "postDeviceShutCfg", "\"/bin/true\""},
        {"a withheld password", "/mon/1.1/device/UPS0000001/mailcfg", "password", "null", PASSWORD,
         "postDeviceMailCfg", std::string("\"") + PASSWORD + "\""},
        {"a withheld password where none is stored", "/mon/1.1/device/UPS0000001/mailcfg", "password", "null", "",
         "postDeviceMailCfg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.shut.cliRun = c.stored;
        server.mail.password = c.stored;
        const std::string uri = c.uri;
        const Dispatched read = send(root, "GET", uri);
        qel::JsonObject body = parse(read.answer.toString());
        body.setValue(c.field, parse(std::string("{\"v\":") + c.sent + "}").value("v"));
        server.clearCalls();
        const Dispatched written = send(root, "POST", uri, json(body));
        EXPECT_EQ(written.answer.status, 200) << written.answer.toString();
        const std::vector<std::string> calls = server.calls();
        ASSERT_FALSE(calls.empty());
        const std::string& call = calls.back();
        ASSERT_EQ(call.rfind(c.call, 0), 0u) << call;
        const qel::JsonObject reached = parse(call.substr(call.find('{')));
        if (c.kept.empty()) {
            EXPECT_FALSE(reached.contains(c.field)) << call;
        } else {
            EXPECT_EQ(reached.value(c.field), parse(std::string("{\"v\":") + c.kept + "}").value("v")) << call;
        }
    }
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// A refused write is one WARNING line naming whose connection it was, a
// kind of its own: capped per owner like the other refusals, apart from
// them, so that a flood of other refusals cannot hide it.
TEST_F(AdministratorRuleTest, RefusedWritesAreLoggedAsAKindOfTheirOwnWithinTheCap)
{
    CapturedServiceLog log;
    const Peer nobody = peers().front();
    const Peer notShown = {"an owner not shown", LOOPBACK, std::nullopt, false};
    // The other refusals of this computer, from many users, take their
    // whole minute's budget.
    for (uid_t user = 10000; user < 10030; ++user)
        dispatchOwned(server, "OPTIONS", "/mon/1.1/tavcfg", "", LOOPBACK, user);
    for (int i = 0; i < 10; ++i)
        send(nobody, "PUT", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})");
    send(notShown, "DELETE", "/mon/1.1/device/UPS0000001/shutdown", R"({"confirm":1})");
    server.flushRequestLog();
    server.stop();
    const std::string lines = log.text();
    EXPECT_EQ(count(lines, "[WARNING] {tavsvc} WebServer: <handler> Refused PUT /mon/1.1/device/UPS0000001/shutdown "
                           "from <127.0.0.1, user 65534>. Only root, the service's user and members of the group "
                           "tarvello may change settings or give commands; this connection belongs to user 65534."),
              static_cast<std::size_t>(tarvello::RequestLog::LINES_PER_SUBJECT))
        << lines;
    EXPECT_EQ(count(lines, "Refused DELETE /mon/1.1/device/UPS0000001/shutdown from <127.0.0.1, user not shown>. "
                           "Only root, the service's user and members of the group tarvello may change settings or "
                           "give commands; the owner of this connection is not shown."),
              1u)
        << lines;
    EXPECT_EQ(count(lines, "WebServer: <handler> 7 more refused writes of non-administrators from <user 65534> were "
                           "not logged."),
              1u)
        << lines;
}

}  // namespace
