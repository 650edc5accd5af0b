// Who may change what a running service does: programs of other users,
// copies of this test program started as root that become the user before
// they speak to the service, against tavsvc in an install directory. nobody
// is refused every kind of write with 403 "admin" and changes nothing, and
// reads the secrets as null; root writes from an ordinary and from a
// privileged port. A member of the group tarvello writes, a user outside it
// does not: the user and the group exist only in the service's own view of
// /etc/passwd and /etc/group, a private mount namespace, so the computer's
// own accounts never change. Each test needs root and says that it skipped
// without it.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tavsvc_fixture.h"
#include "qel/process_unix.h"
#include "support/started_program.h"

namespace {

using namespace tavsvctest;

// One request a user's program sends, and what it got.
struct Ask {
    std::string method;
    std::string path;
    std::string body;
};
struct Answer {
    long status = 0;
    std::string body;

    qel::JsonObject object() const { return json(body); }
};

}  // namespace

// As the user (uid and gid) every request of its arguments in turn, on the
// service of the port; each answer one line on standard output, its status
// and its one-line body. Its arguments: uid, gid, port, then method, path
// and body of each request.
TAV_SANDBOX_CHILD(requests_as_user)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    if (words.size() < 3 || (words.size() - 3) % 3 != 0)
        return 2;
    const auto uid = static_cast<uid_t>(std::stoul(words[0]));
    const auto gid = static_cast<gid_t>(std::stoul(words[1]));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid)
        return 3;
    // Changing user made the process undumpable, which a sanitizer's leak
    // check at the exit would need it to be.
    prctl(PR_SET_DUMPABLE, 1);
    const unsigned int port = static_cast<unsigned int>(std::stoul(words[2]));
    for (std::size_t i = 3; i < words.size(); i += 3) {
        const testhttp::Reply reply = testhttp::request(words[i], testhttp::url(port, words[i + 1]), words[i + 2]);
        std::string body = reply.body;
        std::replace(body.begin(), body.end(), '\n', ' ');
        std::cout << reply.status << " " << body << std::endl;
    }
    return 0;
}

namespace {

constexpr uid_t MEMBER = 4242420;
constexpr uid_t OUTSIDER = 4242422;
constexpr gid_t ADMIN_GROUP = 4242421;
const std::string ROOT_COMMAND = "echo root-command >> command.log";
const std::string MAIL_PASSWORD = "mail-secret";

class AdminWritesTest : public TavsvcTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: only root can run the programs of other users, and connect from a "
                            "privileged port";
    }

    // The requests, sent in turn by a program of that user.
    std::vector<Answer> asUser(uid_t uid, gid_t gid, const std::vector<Ask>& asks)
    {
        const std::string output = install.file("log/requests-" + std::to_string(uid) + "-" +
                                                std::to_string(++fPrograms) + ".out");
        std::vector<std::string> words{sandbox::childOption("requests_as_user"), std::to_string(uid),
                                       std::to_string(gid), std::to_string(install.port())};
        for (const Ask& ask : asks)
            words.insert(words.end(), {ask.method, ask.path, ask.body});
        sandbox::StartedProgram program("/proc/self/exe", words, output);
        EXPECT_TRUE(program.waitForExit(60s)) << "the program of user " << uid << " did not end";
        std::vector<Answer> answers;
        std::ifstream lines(output);
        for (Answer answer; lines >> answer.status && std::getline(lines, answer.body);)
            answers.push_back(answer);
        EXPECT_EQ(answers.size(), asks.size()) << "user " << uid << "'s program answered:\n" << readAll(output);
        answers.resize(asks.size());
        return answers;
    }

    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A whole policy that protects: a manual shutdown counts down 120 s,
    // nothing is powered off at the zero, and root's command runs first.
    static std::string rootPolicy()
    {
        tarvello::DeviceShutCfg policy;
        policy.enabled = 1;
        policy.counterManual = 120;
        policy.counterOpBattery = 30;
        policy.cliRun = ROOT_COMMAND;
        return qel::JsonDocument(policy.toJson()).toJson(false);
    }

    static std::string withField(const std::string& record, const char* field, const qel::JsonValue& value)
    {
        qel::JsonObject body = json(record);
        body.setValue(field, value);
        return qel::JsonDocument(body).toJson(false);
    }

    // A write of root's from a port below the kernel's unprivileged-port
    // threshold, as the shutdown agent's are: the answer's status line.
    std::string writeFromAPrivilegedPort(const std::string& method, const std::string& path, const std::string& body)
    {
        for (unsigned int from = 900; from <= 1023; ++from) {
            testhttp::RawConnection connection(install.port(), from);
            if (!connection.isOpen())
                continue;
            connection.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            const std::string answer = connection.receiveAnswer(10000);
            return answer.substr(0, answer.find(' ', answer.find(' ') + 1));
        }
        return "no privileged port free";
    }

    int upsOrders(const char* command) const
    {
        int orders = 0;
        for (const QJsonObject& entry : ups.journal())
            orders += entry.value("command").toString() == command ? 1 : 0;
        return orders;
    }

    int fPrograms = 0;
};

void expectRefusedAsNotAnAdministrator(const Answer& answer, uid_t owner)
{
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_EQ(answer.object().value("cause"), qel::JsonValue("admin")) << answer.body;
    EXPECT_NE(answer.body.find("this connection belongs to user " + std::to_string(owner) + "."), std::string::npos)
        << answer.body;
}

TEST_F(AdminWritesTest, NobodyChangesNothingAndReadsNoSecretWhileRootWritesFromAnyPort)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    // Root, from an ordinary port: the policy and the mail settings.
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg", rootPolicy()).status, 200);
    ASSERT_EQ(http("POST", UPS_PATH + "/mailcfg", R"({"server":"smtp.example","port":587,"password":")" +
                                                       MAIL_PASSWORD + "\"}")
                  .status,
              200);

    const std::vector<Ask> writes = {
        {"POST", UPS_PATH + "/shutcfg", withField(rootPolicy(), "cliRun", qel::JsonValue("touch owned-by-nobody"))},
        {"POST", UPS_PATH + "/shutcfg", withField(rootPolicy(), "enabled", qel::JsonValue(0))},
        {"PUT", UPS_PATH + "/shutdown", R"({"confirm":1})"},
        {"PUT", UPS_PATH + "/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":30})"},
        {"DELETE", UPS_PATH, ""},
    };
    const std::vector<Answer> refused = asUser(nobody->pw_uid, nobody->pw_gid, writes);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(writes[i].method + " " + writes[i].path + " " + writes[i].body);
        expectRefusedAsNotAnAdministrator(refused[i], nobody->pw_uid);
    }

    const std::vector<Answer> reads = asUser(nobody->pw_uid, nobody->pw_gid,
                                             {{"GET", UPS_PATH + "/shutcfg", ""},
                                              {"GET", UPS_PATH, ""},
                                              {"GET", UPS_PATH + "/mailcfg", ""}});
    for (const Answer& read : reads) {
        EXPECT_EQ(read.status, 200) << read.body;
        EXPECT_EQ(read.body.find(ROOT_COMMAND), std::string::npos) << read.body;
        EXPECT_EQ(read.body.find(MAIL_PASSWORD), std::string::npos) << read.body;
    }
    const qel::JsonObject policy = reads[0].object();
    EXPECT_TRUE(policy.contains("cliRun") && policy.value("cliRun").isNull()) << reads[0].body;
    EXPECT_EQ(policy.value("enabled"), qel::JsonValue(1)) << reads[0].body;
    const qel::JsonObject detailPolicy = reads[1].object().value("device").toObject().value("shutdown").toObject();
    EXPECT_TRUE(detailPolicy.contains("cliRun") && detailPolicy.value("cliRun").isNull()) << reads[1].body;
    const qel::JsonObject mail = reads[2].object();
    EXPECT_TRUE(mail.contains("password") && mail.value("password").isNull()) << reads[2].body;

    // Root's manual countdown (cause 1) runs on through nobody's cancel;
    // root's own cancel, from a privileged port, stops it at once.
    ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
    ASSERT_TRUE(waitUntil([&] { return countdown().value("cause") == qel::JsonValue(1); }, 20s))
        << countdown().toString();
    const std::vector<Answer> cancel =
        asUser(nobody->pw_uid, nobody->pw_gid, {{"DELETE", UPS_PATH + "/shutdown", R"({"confirm":1})"}});
    expectRefusedAsNotAnAdministrator(cancel[0], nobody->pw_uid);
    EXPECT_EQ(countdown().value("cause"), qel::JsonValue(1)) << countdown().toString();
    EXPECT_EQ(writeFromAPrivilegedPort("DELETE", UPS_PATH + "/shutdown", R"({"confirm":1})"), "HTTP/1.1 204");
    EXPECT_EQ(countdown().value("value"), qel::JsonValue(-1)) << countdown().toString();
    // And writes from there too.
    EXPECT_EQ(writeFromAPrivilegedPort("PUT", UPS_PATH + "/user", R"({"userName":"rack 4"})"), "HTTP/1.1 200");

    // Nothing nobody asked for happened.
    const qel::JsonObject stored = getJson(UPS_PATH + "/shutcfg");
    EXPECT_EQ(stored.value("cliRun"), qel::JsonValue(ROOT_COMMAND));
    EXPECT_EQ(stored.value("enabled"), qel::JsonValue(1));
    EXPECT_EQ(getJson(UPS_PATH + "/mailcfg").value("password"), qel::JsonValue(MAIL_PASSWORD));
    EXPECT_EQ(getJson(UPS_PATH).value("device").toObject().value("userName"), qel::JsonValue("rack 4"));
    EXPECT_EQ(upsOrders("progDaskor"), 0);
    EXPECT_EQ(upsOrders("shutdown"), 0);
    EXPECT_EQ(logLines("Refused PUT " + UPS_PATH + "/shutdown from <127.0.0.1, user " +
                       std::to_string(nobody->pw_uid) + ">. Only root, the service's user and members of the "
                       "group tarvello may change settings or give commands")
                  .size(),
              1u)
        << logText();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// The service's own view of the accounts: the computer's, with a member of
// the group tarvello and a user outside it added, in a private mount
// namespace of the service's own.
class AdminGroupTest : public AdminWritesTest {
protected:
    void SetUp() override
    {
        AdminWritesTest::SetUp();
        if (IsSkipped())
            return;
        writeAccounts();
        const qel::ProcessResult mounted = qel::runProcess(
            {"unshare", "--mount", "--propagation", "private", "mount", "--bind", install.file("group"), "/etc/group"});
        if (mounted.error != 0 || !exitedWith(mounted.status, 0))
            GTEST_SKIP() << "skipped: no mount namespace of its own here for the service's view of the accounts";
    }

    void writeAccounts()
    {
        std::ofstream passwdView(install.file("passwd"));
        passwdView << readAll("/etc/passwd") << "tavadmin:x:" << MEMBER << ":" << MEMBER
                   << "::/nonexistent:/usr/sbin/nologin\n"
                   << "tavother:x:" << OUTSIDER << ":" << OUTSIDER << "::/nonexistent:/usr/sbin/nologin\n";
        std::ofstream groupView(install.file("group"));
        std::istringstream groups(readAll("/etc/group"));
        for (std::string line; std::getline(groups, line);) {
            if (line.rfind("tarvello:", 0) != 0)
                groupView << line << "\n";
        }
        groupView << "tarvello:x:" << ADMIN_GROUP << ":tavadmin\n";
        std::ofstream script(install.file("tavsvc-own-accounts"));
        script << "#!/bin/sh\n"
                  "here=$(dirname \"$0\")\n"
                  "exec unshare --mount --propagation private sh -c "
                  "'mount --bind \"$0/passwd\" /etc/passwd && mount --bind \"$0/group\" /etc/group && "
                  "exec \"$0/tavsvc\" --nodaemon' \"$here\"\n";
        script.close();
        chmod(install.file("tavsvc-own-accounts").c_str(), 0755);
    }

    std::unique_ptr<sandbox::Program> startServiceWithOwnAccounts()
    {
        const std::size_t startsBefore = logLines(STARTED).size();
        auto service = std::make_unique<sandbox::Program>(install, "tavsvc-own-accounts", std::vector<std::string>{});
        waitUntilServing(*service, startsBefore, 20s);
        return service;
    }
};

TEST_F(AdminGroupTest, AMemberOfTheGroupTarvelloChangesThingsAndAUserOutsideItDoesNot)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startServiceWithOwnAccounts());
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg", rootPolicy()).status, 200);

    const std::vector<Answer> outsider =
        asUser(OUTSIDER, OUTSIDER, {{"PUT", UPS_PATH + "/user", R"({"userName":"outsider"})"}});
    expectRefusedAsNotAnAdministrator(outsider[0], OUTSIDER);

    // The member's own group is its account's; tarvello comes from the
    // system's list of the groups that name it.
    const std::vector<Answer> member = asUser(MEMBER, MEMBER,
                                              {{"PUT", UPS_PATH + "/user", R"({"userName":"member"})"},
                                               {"GET", UPS_PATH + "/shutcfg", ""}});
    EXPECT_EQ(member[0].status, 200) << member[0].body;
    EXPECT_EQ(member[1].object().value("cliRun"), qel::JsonValue(ROOT_COMMAND)) << member[1].body;
    EXPECT_EQ(getJson(UPS_PATH).value("device").toObject().value("userName"), qel::JsonValue("member"));
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

}  // namespace
