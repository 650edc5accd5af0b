#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <QTemporaryDir>

#include "qel/exception.h"
#include "qel/settings.h"

namespace {

using namespace qel;

class SettingsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    std::string path(const std::string& name) const { return fDir.path().toStdString() + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    QTemporaryDir fDir;
    Settings fSettings;
};

struct Failure {
    const char* what;
    std::function<void(Settings&, const std::string& dir)> run;
    int code;
    const char* message;
};

// Every failure of the class, with its code and its exact text.
TEST_F(SettingsTest, FailuresCarryTheirCodeAndText)
{
    const std::vector<Failure> failures = {
        {"null file name", [](Settings& s, const std::string&) { s.open(nullptr, "UTF-8"); }, -202,
         "Empty \"filename\" argument."},
        {"empty file name", [](Settings& s, const std::string&) { s.open(std::string(), std::string("UTF-8")); },
         -202, "Empty \"filename\" argument."},
        {"unknown codec", [](Settings& s, const std::string& dir) { s.open(dir + "/a.ini", "NoSuchCodec"); }, -202,
         "Invalid codec: \"NoSuchCodec\"."},
        {"empty codec text", [](Settings& s, const std::string& dir) { s.open(dir + "/a.ini", std::string()); },
         -202, "Invalid codec: \"\"."},
        {"chGroup closed", [](Settings& s, const std::string&) { s.chGroup("A"); }, -32012, "Error: file not opened."},
        {"backGroup closed", [](Settings& s, const std::string&) { s.backGroup(); }, -32012,
         "Error: file not opened."},
        {"setValue closed", [](Settings& s, const std::string&) { s.setValue("k", Variant(1)); }, -32012,
         "Error: file not opened."},
        {"value closed", [](Settings& s, const std::string&) { s.value("k"); }, -32012, "Error: file not opened."},
        {"second group",
         [](Settings& s, const std::string& dir) {
             s.open((dir + "/a.ini").c_str(), nullptr);
             s.chGroup("A");
             s.chGroup("B");
         },
         -302, "Error: group not found."},
        {"absent key",
         [](Settings& s, const std::string& dir) {
             s.open((dir + "/a.ini").c_str(), nullptr);
             s.value(std::string("missing"));
         },
         -302, "Error: key not found."},
    };
    for (const Failure& failure : failures) {
        Settings settings;
        try {
            failure.run(settings, fDir.path().toStdString());
            ADD_FAILURE() << failure.what << ": nothing thrown";
        } catch (const Exception& e) {
            EXPECT_EQ(e.getCode(), failure.code) << failure.what;
            EXPECT_EQ(e.getMessage(), failure.message) << failure.what;
        }
    }
}

TEST_F(SettingsTest, ReadsTheInstallDirectoryKey)
{
    const std::string file = write("tarvello.conf", "[TARVELLO]\nPATH=/opt/x/\n");
    fSettings.open(file, "UTF-8");
    fSettings.chGroup("TARVELLO");
    EXPECT_EQ(fSettings.pwdGroup(), "TARVELLO");
    EXPECT_EQ(fSettings.value("PATH").toStr(), "/opt/x/");
    EXPECT_EQ(fSettings.lsKeys(), std::vector<std::string>{"PATH"});
}

TEST_F(SettingsTest, MissingFileOpensEmptyAndReportsTheKey)
{
    fSettings.open(path("absent.conf"), "UTF-8");
    EXPECT_TRUE(fSettings.isOpen());
    EXPECT_NO_THROW(fSettings.chGroup("TARVELLO"));
    EXPECT_THROW(fSettings.value("PATH"), NotFoundException);
    EXPECT_EQ(fSettings.value("PATH", Variant("fallback")).toStr(), "fallback");
    fSettings.close();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("absent.conf"))));
}

TEST_F(SettingsTest, EmptyValueIsFoundAsEmptyText)
{
    fSettings.open(write("empty.conf", "[TARVELLO]\nPATH=\n"), "UTF-8");
    fSettings.chGroup("TARVELLO");
    EXPECT_EQ(fSettings.value("PATH").toStr(), "");
    EXPECT_EQ(fSettings.value("PATH", Variant("fallback")).toStr(), "");
}

TEST_F(SettingsTest, CodecDecidesHowNonAsciiTextIsStored)
{
    const std::string text = "/opt/a\xc3\xa7\xc3\xa3o/";  // "ação" in UTF-8
    fSettings.open(write("utf8.conf", "[TARVELLO]\nPATH=" + text + "\n"), "UTF-8");
    fSettings.chGroup("TARVELLO");
    EXPECT_EQ(fSettings.value("PATH").toStr(), text);

    fSettings.open(path("escaped.conf"), nullptr);
    fSettings.setValue("name", Variant(text));
    fSettings.close();
    EXPECT_EQ(read("escaped.conf").find("\xc3"), std::string::npos) << read("escaped.conf");
    fSettings.open(path("escaped.conf").c_str(), nullptr);
    EXPECT_EQ(fSettings.value("name").toStr(), text);
}

TEST_F(SettingsTest, InvalidCodecLeavesTheObjectClosed)
{
    fSettings.open(path("a.ini").c_str(), nullptr);
    EXPECT_THROW(fSettings.open(path("b.ini"), "NoSuchCodec"), InvalidArgumentException);
    EXPECT_FALSE(fSettings.isOpen());
}

TEST_F(SettingsTest, EmptyFileNameKeepsTheOpenFile)
{
    fSettings.open(write("a.ini", "[G]\nk=v\n").c_str(), nullptr);
    fSettings.chGroup("G");
    EXPECT_THROW(fSettings.open("", nullptr), InvalidArgumentException);
    EXPECT_TRUE(fSettings.isOpen());
    EXPECT_EQ(fSettings.pwdGroup(), "G");
    EXPECT_EQ(fSettings.value("k").toStr(), "v");
}

TEST_F(SettingsTest, GroupsAreEnteredByTheirFullPath)
{
    fSettings.open(write("groups.ini", "[A]\nx=1\n[A/B]\ny=2\n[C]\nz=3\n").c_str(), nullptr);
    EXPECT_EQ(fSettings.lsGroups(), (std::vector<std::string>{"A", "C"}));
    EXPECT_NO_THROW(fSettings.chGroup(nullptr));
    EXPECT_EQ(fSettings.pwdGroup(), "");

    fSettings.chGroup("A");
    EXPECT_EQ(fSettings.lsGroups(), std::vector<std::string>{"B"});
    EXPECT_EQ(fSettings.lsKeys(), std::vector<std::string>{"x"});
    EXPECT_THROW(fSettings.chGroup(nullptr), NotFoundException);
    EXPECT_THROW(fSettings.chGroup("B"), NotFoundException);
    EXPECT_EQ(fSettings.pwdGroup(), "A/B");
    EXPECT_EQ(fSettings.value("y").toInt(), 2);
    fSettings.backGroup();
    fSettings.backGroup();
    EXPECT_EQ(fSettings.pwdGroup(), "");
    fSettings.backGroup();
    EXPECT_EQ(fSettings.pwdGroup(), "");

    fSettings.chGroup("A/B");
    EXPECT_EQ(fSettings.value("y").toInt(), 2);
    fSettings.backGroup();
    fSettings.backGroup();
    // The settings class normalises the path, which then differs from the name.
    EXPECT_THROW(fSettings.chGroup("/A//B/"), NotFoundException);
    EXPECT_EQ(fSettings.pwdGroup(), "A/B");
}

TEST_F(SettingsTest, ClosedObjectListsNothingAndGivesDefaults)
{
    EXPECT_FALSE(fSettings.isOpen());
    EXPECT_TRUE(fSettings.lsGroups().empty());
    EXPECT_TRUE(fSettings.lsKeys().empty());
    EXPECT_EQ(fSettings.pwdGroup(), "");
    EXPECT_EQ(fSettings.value("k", Variant(7)).toInt(), 7);
    EXPECT_EQ(fSettings.value(std::string("k"), Variant("d")).toStr(), "d");
    EXPECT_NO_THROW(fSettings.close());
}

TEST_F(SettingsTest, WrittenValuesReachTheFileWhenClosedOrReplaced)
{
    fSettings.open(path("first.ini"), "UTF-8");
    fSettings.chGroup("TARVELLO");
    fSettings.setValue(std::string("PATH"), Variant("/opt/y/"));
    fSettings.setValue("count", Variant(3));
    fSettings.open(path("second.ini"), "UTF-8");  // closes and writes the first
    EXPECT_EQ(fSettings.pwdGroup(), "");
    fSettings.setValue("top", Variant(true));
    fSettings.close();

    EXPECT_NE(read("first.ini").find("[TARVELLO]"), std::string::npos);
    EXPECT_NE(read("first.ini").find("PATH=/opt/y/"), std::string::npos);
    EXPECT_NE(read("second.ini").find("top=true"), std::string::npos);

    {
        Settings reader;
        reader.open(path("first.ini"), "UTF-8");
        reader.chGroup("TARVELLO");
        EXPECT_EQ(reader.value("PATH").toStr(), "/opt/y/");
        EXPECT_EQ(reader.value("count").toInt(), 3);
        reader.setValue("added", Variant("by destructor"));
    }
    Settings reader;
    reader.open(path("first.ini"), "UTF-8");
    reader.chGroup("TARVELLO");
    EXPECT_EQ(reader.value("added").toStr(), "by destructor");
}

}  // namespace
