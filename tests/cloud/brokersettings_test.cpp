/*
 * Checks two broker helpers. serverUri builds a tcp URI from the connector section's host and
 * port. readCredentials parses a key=value credentials file and refuses bad permissions or bad
 * lines. The credentials tests share a fixture that rewrites one file in a fresh temporary
 * directory with a chosen mode before each read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

#include "cloud/brokersettings.h"
#include "model/clientconfig.h"
#include "qel/exception.h"

namespace {

namespace broker = tarvello::broker;

TEST(BrokerSettings, ServerUriFromTheConnectorSection)
{
    tarvello::NimSvcMqttConfig config;
    EXPECT_EQ(broker::serverUri(config), "tcp://localhost:1883") << "the section's defaults";
    config.brokerHost = "broker.example.org";
    config.brokerPort = 8883;
    EXPECT_EQ(broker::serverUri(config), "tcp://broker.example.org:8883");
    // An IPv6 literal is bracketed so its colons cannot be read as the port separator.
    config.brokerHost = "::1";
    EXPECT_EQ(broker::serverUri(config), "tcp://[::1]:8883");

    // Ports just outside 1..65535 and an empty host are each refused with
    // InvalidArgumentException.
    config.brokerPort = 0;
    EXPECT_THROW(broker::serverUri(config), qel::InvalidArgumentException);
    config.brokerPort = 65536;
    EXPECT_THROW(broker::serverUri(config), qel::InvalidArgumentException);
    config.brokerPort = 1883;
    config.brokerHost.clear();
    EXPECT_THROW(broker::serverUri(config), qel::InvalidArgumentException);
}

class CredentialsFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Every call overwrites the same path and then sets its mode, so a loop of cases reuses one
    // file.
    std::string write(const std::string& content, mode_t mode = 0600)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        chmod(path.c_str(), mode);
        return path;
    }

    QTemporaryDir dir;
    // Declared after dir, so the directory already exists when this initializer runs; members
    // initialize in declaration order.
    const std::string path = dir.path().toStdString() + "/broker.credentials";
};

TEST_F(CredentialsFileTest, NoFileMeansAnAnonymousConnection)
{
    // A missing file is not an error; it yields anonymous credentials.
    EXPECT_TRUE(broker::readCredentials(path).anonymous());
}

TEST_F(CredentialsFileTest, UserAndPasswordTakenAsWritten)
{
    const tarvello::BrokerCredentials read =
        broker::readCredentials(write("# the cloud account\n\nusername=ups-01\r\n; old: x\npassword= p=a ss;#\n"));
    EXPECT_EQ(read.username, "ups-01");
    EXPECT_EQ(read.password, " p=a ss;#");
    EXPECT_FALSE(read.anonymous());

    // A user name alone is accepted, with an empty password.
    const tarvello::BrokerCredentials userOnly = broker::readCredentials(write("username=ups-01"));
    EXPECT_EQ(userOnly.username, "ups-01");
    EXPECT_EQ(userOnly.password, "");
}

// Every refusal names the file and why, and never a value from it.
TEST_F(CredentialsFileTest, RefusedFilesNeverShowTheirContent)
{
    const std::string secret = "Zq7secretPassw0rd";
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
        std::string reason;
    };
    const Case cases[] = {
        {"group may read", "username=u\npassword=" + secret, 0640, "\" is readable by group or others"},
        {"others may read", "username=u\npassword=" + secret, 0604, "\" is readable by group or others"},
        {"others may write", "username=u\npassword=" + secret, 0602, "\" is writable by group or others"},
        {"unknown key", "username=u\npass=" + secret, 0600, "\" line 2: is not \"username=...\" or \"password=...\""},
        {"no key", secret, 0600, "\" line 1: is not \"username=...\" or \"password=...\""},
        {"repeated key", "password=" + secret + "\npassword=" + secret + "\nusername=u", 0600,
         "\" line 2: repeats password"},
        {"zero byte", "username=u\npassword=" + secret + std::string(1, '\0'), 0600, "\" line 2: holds a zero byte"},
        {"password alone", "password=" + secret, 0600, "\" has a password but no user name"},
    };
    for (const Case& c : cases) {
        write(c.content, c.mode);
        try {
            broker::readCredentials(path);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const qel::Exception& e) {
            // Pins the exact wording: the quoted path followed by the case's reason.
            EXPECT_EQ(e.getMessage(), "\"" + path + c.reason) << c.name;
            EXPECT_EQ(e.getMessage().find(secret), std::string::npos) << c.name;
        }
    }

    const std::string target = dir.path().toStdString() + "/elsewhere";
    std::ofstream(target) << "username=u\npassword=" << secret;
    chmod(target.c_str(), 0600);
    unlink(path.c_str());
    // Swaps the credentials file for a symlink to a well-formed 0600 file; the reader must refuse
    // to open it.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_THROW(broker::readCredentials(path), qel::OpenFileException) << "a link is not followed";
}

}  // namespace
