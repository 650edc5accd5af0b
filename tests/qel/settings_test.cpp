/*
 * Tests qel::Settings, an INI store with a current-group cursor, against real files in a temporary
 * directory that the fixture creates for each test. A file is opened with a named codec or a null
 * codec, and group moves, reads and writes act on it until close, another open or destruction
 * writes it out. The tests cover each failure code and message, group navigation by full path, and
 * Qt INI syntax. Values are read as plain text, so Qt's typed @-values are never decoded. chGroup,
 * backGroup, setValue and value need an open file, otherwise they throw code -32012.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include <QTemporaryDir>

#include "qel/exception.h"
#include "qel/settings.h"
#include "support/qt_typed_values.h"

namespace {

using namespace qel;

class SettingsTest : public testing::Test {
protected:
    // Stops the test when the temporary directory could not be made, so no path points into a
    // missing directory.
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    std::string path(const std::string& name) const { return fDir.path().toStdString() + "/" + name; }
    // Writes the bytes exactly as given and returns the full path, ready to pass to open.
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    // Returns the whole file as raw bytes; a missing file gives an empty string because the stream
    // fails at once.
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    QTemporaryDir fDir;
    // Default-constructed, so each test starts with a closed object.
    Settings fSettings;
};

// One row of the failure table: a label, an action given a fresh object and the directory path,
// and the expected code and message.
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
             // A null codec is accepted, while an empty codec string is refused. At the top level
             // chGroup("A") succeeds on a file without A, and the second call from inside A is
             // expected to throw -302.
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
    // A fresh object per row, so a file left open by one row cannot affect the next.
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
    // Opening a missing file succeeds without creating it, and closing with nothing written still
    // leaves no file.
    fSettings.open(path("absent.conf"), "UTF-8");
    EXPECT_TRUE(fSettings.isOpen());
    // At the top level entering a group the file lacks does not throw.
    EXPECT_NO_THROW(fSettings.chGroup("TARVELLO"));
    EXPECT_THROW(fSettings.value("PATH"), NotFoundException);
    // The default is used only for an absent key; an empty value counts as present, as the next
    // test shows.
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

    // With a null codec, non-ASCII text is stored escaped, so byte 0xC3 never appears in the file,
    // yet reading with the same codec restores the UTF-8 text. Opening here also closes the file
    // opened above.
    fSettings.open(path("escaped.conf"), nullptr);
    fSettings.setValue("name", Variant(text));
    fSettings.close();
    EXPECT_EQ(read("escaped.conf").find("\xc3"), std::string::npos) << read("escaped.conf");
    fSettings.open(path("escaped.conf").c_str(), nullptr);
    EXPECT_EQ(fSettings.value("name").toStr(), text);
}

TEST_F(SettingsTest, InvalidCodecLeavesTheObjectClosed)
{
    // A bad codec fails after the open file is already closed, while an empty file name, in the
    // next test, is refused with the old file still open.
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
    // Only top-level names are listed; [A/B] shows up as B inside A.
    EXPECT_EQ(fSettings.lsGroups(), (std::vector<std::string>{"A", "C"}));
    // chGroup(nullptr) leaves the cursor at the root, while inside a group it throws.
    EXPECT_NO_THROW(fSettings.chGroup(nullptr));
    EXPECT_EQ(fSettings.pwdGroup(), "");

    fSettings.chGroup("A");
    EXPECT_EQ(fSettings.lsGroups(), std::vector<std::string>{"B"});
    EXPECT_EQ(fSettings.lsKeys(), std::vector<std::string>{"x"});
    EXPECT_THROW(fSettings.chGroup(nullptr), NotFoundException);
    // The test expects this call to throw and yet to leave the cursor at A/B, where y is readable.
    EXPECT_THROW(fSettings.chGroup("B"), NotFoundException);
    EXPECT_EQ(fSettings.pwdGroup(), "A/B");
    EXPECT_EQ(fSettings.value("y").toInt(), 2);
    fSettings.backGroup();
    fSettings.backGroup();
    EXPECT_EQ(fSettings.pwdGroup(), "");
    // At the root backGroup does nothing.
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
    // A closed object returns the default instead of throwing; without a default it throws -32012,
    // as the failure table shows.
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
    // Opening another file resets the cursor to the root.
    EXPECT_EQ(fSettings.pwdGroup(), "");
    fSettings.setValue("top", Variant(true));
    fSettings.close();

    EXPECT_NE(read("first.ini").find("[TARVELLO]"), std::string::npos);
    EXPECT_NE(read("first.ini").find("PATH=/opt/y/"), std::string::npos);
    EXPECT_NE(read("second.ini").find("top=true"), std::string::npos);

    {
        // Leaving this scope destroys reader, which writes "added" to the file that the second
        // reader opens.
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

// What Qt's INI reader would decode as a binary type stays the text of the
// line: no allocation the file dictates, no recursion, no file opened.
TEST_F(SettingsTest, ValuesAreReadAsPlainTextNeverDecoded)
{
    const std::string fifo = path("zone");
    // A FIFO blocks whoever opens it for reading until a writer appears, so using it as a zone
    // file makes any attempt to load the zone hang instead of finish.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    struct Case {
        const char* what;
        std::string value;
        const char* beginning;
    };
    const std::vector<Case> cases = {
        {"list of 2^28 elements", qttyped::hugeList(), "@Variant("},
        {"nested lists", qttyped::nestedLists(100), "@Variant("},
        {"date-time whose zone file is a pipe", qttyped::dateTimeInZone("../../../.." + fifo), "@DateTime("},
        {"byte array", "@ByteArray(abc)", "@ByteArray(abc)"},
        {"invalid", "@Invalid()", "@Invalid()"},
        {"escaped at sign", "@@text", "@@text"},
    };
    for (const Case& c : cases) {
        const std::string file = write("typed.conf", "[web]\ntcp.port=" + c.value + "\n");
        // A read that blocks is given up after a bounded wait: the pipe's
        // writing end is opened once, which releases a reader waiting in
        // open(), so the thread always ends.
        std::future<std::pair<std::string, std::string>> reading = std::async(std::launch::async, [&file] {
            Settings settings;
            settings.open(file, "UTF-8");
            settings.chGroup("web");
            // The plain read and the read with a default must give the same text, so no typed
            // value was rejected and swapped for 7.
            return std::make_pair(settings.value("tcp.port").toStr(), settings.value("tcp.port", Variant(7)).toStr());
        });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            // Waits for the thread to end before going on, because the lambda holds file by
            // reference.
            reading.wait();
            ADD_FAILURE() << c.what << ": value() blocked";
            continue;
        }
        try {
            const auto [found, withDefault] = reading.get();
            // Only the prefix is compared, because the whole value can be very long.
            EXPECT_EQ(found.substr(0, std::strlen(c.beginning)), c.beginning) << c.what;
            EXPECT_EQ(withDefault, found) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

// The file syntax stays Qt's INI syntax: quotes, escapes, comments, the
// General group, escaped keys; only the value types are gone.
TEST_F(SettingsTest, IniSyntaxIsKept)
{
    fSettings.open(write("syntax.ini", "top=1\n"
                                       "; a comment line\n"
                                       "[General]\n"
                                       "second = two words  ; trailing comment\n"
                                       "[A]\n"
                                       "quoted=\"  keeps; spaces, = signs  \"\n"
                                       "escapes=tab\\there\\x41\\101\\\\\n"
                                       "list=a, b ,c\n"
                                       "key%20with%20spaces=x\n"
                                       "sub\\key=y\n"
                                       "continued=first\\\n second\n"
                                       "no equals sign\n"
                                       "[%General]\n"
                                       "k=general group\n"),
                   "UTF-8");
    // Keys before any section and keys under [General] are both top-level keys, while [%General]
    // makes a real group named General.
    EXPECT_EQ(fSettings.lsKeys(), (std::vector<std::string>{"second", "top"}));
    EXPECT_EQ(fSettings.lsGroups(), (std::vector<std::string>{"A", "General"}));
    EXPECT_EQ(fSettings.value("top").toStr(), "1");
    // Unquoted values are trimmed, and a trailing semicolon comment is dropped.
    EXPECT_EQ(fSettings.value("second").toStr(), "two words");
    fSettings.chGroup("A");
    EXPECT_EQ(fSettings.value("quoted").toStr(), "  keeps; spaces, = signs  ");
    EXPECT_EQ(fSettings.value("escapes").toStr(), "tab\there" "AA\\");
    // Commas do not split the value into a list; the raw text is returned.
    EXPECT_EQ(fSettings.value("list").toStr(), "a, b ,c");
    // %20 in a key decodes to a space.
    EXPECT_EQ(fSettings.value("key with spaces").toStr(), "x");
    // A backslash in a key places the key in a subgroup, here sub.
    EXPECT_EQ(fSettings.lsGroups(), std::vector<std::string>{"sub"});
    // A trailing backslash continues the value on the next line.
    EXPECT_EQ(fSettings.value("continued").toStr(), "first second");
    fSettings.backGroup();
    fSettings.chGroup("General");
    EXPECT_EQ(fSettings.value("k").toStr(), "general group");
    fSettings.backGroup();
    fSettings.chGroup("A/sub");
    EXPECT_EQ(fSettings.value("key").toStr(), "y");
}

// Whatever is written reads back as the same text, and the file stays
// readable by hand.
TEST_F(SettingsTest, WrittenTextReadsBackUnchanged)
{
    // The values include a leading @, control characters, quotes and separators, all of which must
    // be escaped on write to read back unchanged.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"plain", "/opt/tarvello/"},
        {"at", "@Variant(\x01)"},
        {"spaces", "  padded  "},
        {"separators", "a;b,c=d"},
        {"controls", "line\nbreak\ttab\x01"},
        {"quote", "say \"hi\" \\ back"},
        {"utf8", "a\xc3\xa7\xc3\xa3o \xe2\x82\xac"},
    };
    for (const char* codec : {"UTF-8", static_cast<const char*>(nullptr)}) {
        fSettings.open(path("round.ini").c_str(), codec);
        fSettings.chGroup("G");
        for (const auto& [key, text] : values)
            fSettings.setValue(key, Variant(text));
        fSettings.close();
        const std::string content = read("round.ini");
        // A plain value is written unquoted as key=value on its own line.
        EXPECT_NE(content.find("plain=/opt/tarvello/\n"), std::string::npos) << content;

        Settings reader;
        reader.open(path("round.ini").c_str(), codec);
        reader.chGroup("G");
        for (const auto& [key, text] : values)
            EXPECT_EQ(reader.value(key).toStr(), text) << key << " with codec " << (codec ? codec : "none");
        // Removed so the pass with the next codec starts from a new file.
        QFile::remove(QString::fromStdString(path("round.ini")));
    }
}

TEST_F(SettingsTest, WrittenGroupsAndKeysReadBack)
{
    fSettings.open(path("groups.ini").c_str(), nullptr);
    fSettings.setValue("top", Variant(1));
    // Must end up in a group named General, not among the top-level keys that a [General] section
    // holds.
    fSettings.setValue("General/named", Variant(2));
    fSettings.setValue("A/B/deep", Variant(3));
    // A key containing =, ; and % must be escaped on write to read back as the same name.
    fSettings.setValue("odd key=;%", Variant(4));
    fSettings.close();

    fSettings.open(path("groups.ini").c_str(), nullptr);
    EXPECT_EQ(fSettings.lsGroups(), (std::vector<std::string>{"A", "General"}));
    EXPECT_EQ(fSettings.lsKeys(), (std::vector<std::string>{"odd key=;%", "top"}));
    for (const auto& [key, number] : std::vector<std::pair<const char*, int>>{
             {"top", 1}, {"General/named", 2}, {"A/B/deep", 3}, {"odd key=;%", 4}})
        EXPECT_EQ(fSettings.value(key).toInt(), number) << key << " in\n" << read("groups.ini");
}

}  // namespace
