// How the simulated UPS's state file is written back: only over the file
// that was read, with a whole file at the path at every moment, and with
// exchanges of files that a test interleaves with edits of its own.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/statefile.h"
#include "qel/exception.h"

namespace {

namespace fs = std::filesystem;
using tarvello::simulator::exchangeNames;
using tarvello::simulator::FileContent;
using tarvello::simulator::NameExchange;
using tarvello::simulator::StateFile;

// kRead is put at the path before every read and kWritten is what a successful write-back leaves
// there, so text() shows which of the two files holds the path afterwards.
const std::string kRead = "the state read\n";
const std::string kWritten = "the state written back\n";

class StateFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        replaceAsAnEditorDoes(kRead);
        // The mode is set explicitly so that a write-back can be checked for carrying over the
        // permissions of the file it read.
        ASSERT_EQ(chmod(path().c_str(), 0640), 0);
    }

    // The trailing slash lets names be joined by plain concatenation; the leftover checks compare
    // folder() plus a name with the full paths removeLeftovers returns.
    std::string folder() const { return fDir.path().toStdString() + "/"; }
    std::string path() const { return folder() + "devices.json"; }

    // A new file renamed over the path, as editors and the tests save it.
    void replaceAsAnEditorDoes(const std::string& text) const
    {
        const std::string temporary = path() + ".new";
        std::ofstream(temporary) << text;
        // The rename puts a new file at the path, while std::ofstream(path()) truncates and
        // refills the same file; the tests use both kinds of edit.
        fs::rename(temporary, path());
    }

    std::string text() const
    {
        std::ifstream in(path());
        std::stringstream read;
        read << in.rdbuf();
        return read.str();
    }

    // The names in the folder other than the state file's, sorted.
    std::vector<std::string> otherNames() const
    {
        // An empty result means that no temporary file was left beside the state file.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder())) {
            if (entry.path() != path())
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    QTemporaryDir fDir;
};

// An exchange that refuses as a file system without it does.
NameExchange refusedWith(int error)
{
    return [error](const std::string&, const std::string&) {
        errno = error;
        return -1;
    };
}

TEST_F(StateFileTest, AWriteBackReplacesOnlyTheFileThatWasRead)
{
    struct Case {
        const char* what;
        NameExchange exchange;
        // What happens between the read and the write-back; nothing when empty.
        std::function<void()> meanwhile;
        // When true, replace returns true and the path holds kWritten; when false, the path keeps
        // the edit made meanwhile.
        bool replaced;
    };
    const std::string edited = "an edit of the state\n";
    const auto replacedMeanwhile = [&] { replaceAsAnEditorDoes(edited); };
    // The path keeps the same file but its contents change, so the write-back has to refuse it
    // too, and not only a file newly renamed in.
    const auto rewrittenMeanwhile = [&] { std::ofstream(path()) << edited; };
    const std::vector<Case> cases{
        {"exchanged", exchangeNames, {}, true},
        {"exchanged, the file replaced since the read", exchangeNames, replacedMeanwhile, false},
        {"exchanged, the file rewritten since the read", exchangeNames, rewrittenMeanwhile, false},
        // Where the file system cannot exchange, the new file is renamed over
        // the one compared.
        {"renamed (EINVAL)", refusedWith(EINVAL), {}, true},
        {"renamed (ENOSYS)", refusedWith(ENOSYS), {}, true},
        {"renamed, the file replaced since the read", refusedWith(EINVAL), replacedMeanwhile, false},
        {"renamed, the file rewritten since the read", refusedWith(EINVAL), rewrittenMeanwhile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts over, because the case before may have left kWritten or an edit at the
        // path, and a new file needs its mode set again.
        replaceAsAnEditorDoes(kRead);
        ASSERT_EQ(chmod(path().c_str(), 0640), 0);
        const StateFile file(path(), c.exchange);
        // The content read is the basis the write-back compares with what is at the path when it
        // writes.
        const FileContent basis = file.read();
        if (c.meanwhile)
            c.meanwhile();
        EXPECT_EQ(file.replace(kWritten, basis), c.replaced);
        EXPECT_EQ(text(), c.replaced ? kWritten : edited);
        if (c.replaced) {
            // Only a successful write-back is checked for the 0640 mode, since a refused one
            // leaves the editor's file as it was.
            EXPECT_EQ(fs::status(path()).permissions(), fs::perms(0640)) << "the permissions of the file read";
        }
        // Neither outcome may leave a temporary file behind.
        EXPECT_EQ(otherNames(), std::vector<std::string>{});
    }
}

TEST_F(StateFileTest, AFileThatTookThePathDuringTheWriteBackIsPutBack)
{
    struct Case {
        const char* what;
        // Edits made just before the exchanges of the write-back, in turn.
        std::vector<std::function<void()>> edits;
        // What the path holds afterwards.
        std::string holds;
    };
    // The text is captured by value because the returned action runs after this call has returned.
    const auto replaced = [&](const std::string& text) { return [this, text] { replaceAsAnEditorDoes(text); }; };
    const std::vector<Case> cases{
        {"replaced just before the exchange", {replaced("edit 1\n")}, "edit 1\n"},
        {"rewritten just before the exchange", {[&] { std::ofstream(path()) << "edit 1\n"; }}, "edit 1\n"},
        {"replaced again before the exchange back", {replaced("edit 1\n"), replaced("edit 2\n")}, "edit 2\n"},
        {"and once more", {replaced("edit 1\n"), replaced("edit 2\n"), replaced("edit 3\n")}, "edit 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replaceAsAnEditorDoes(kRead);
        size_t exchanges = 0;
        // Edit number n, counted from 0, runs just before exchange number n, and then the real
        // exchange is made.
        const StateFile file(path(), [&](const std::string& one, const std::string& other) {
            if (exchanges < c.edits.size())
                c.edits[exchanges]();
            ++exchanges;
            return exchangeNames(one, other);
        });
        const FileContent basis = file.read();
        EXPECT_FALSE(file.replace(kWritten, basis));
        EXPECT_EQ(text(), c.holds);
        // The write-back swaps back after each edit it finds, so with one edit there are two
        // exchanges: the first brings kWritten in and edit 1 out, and the second puts edit 1 back
        // with no edit before it.
        EXPECT_EQ(exchanges, c.edits.size() + 1);
        EXPECT_EQ(otherNames(), std::vector<std::string>{}) << "what came out last was the write-back's own";
    }
}

// A file that cannot be put back is kept under its temporary name, which the
// error says; the next start removes it.
TEST_F(StateFileTest, AFileThatCannotBePutBackIsKeptAndNamed)
{
    struct Case {
        const char* what;
        // Whether the exchange of that number (from 0) is refused with EIO.
        std::function<bool(size_t)> refused;
        const char* said;
    };
    // With exchange 1 refused, exchange 0 swaps edit 0 out, and putting it back fails; in the
    // second case no exchange is refused, but an edit comes before each one, so the test expects
    // an error rather than a write-back that never ends.
    const std::vector<Case> cases{
        {"the exchange back refused", [](size_t exchange) { return exchange == 1; }, "Cannot put "},
        {"the path replaced before every exchange", [](size_t) { return false; }, " keeps being replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replaceAsAnEditorDoes(kRead);
        size_t exchanges = 0;
        const StateFile file(path(), [&](const std::string& one, const std::string& other) {
            // The exchange is numbered before the count goes up, so the first one is 0.
            const size_t exchange = exchanges++;
            if (c.refused(exchange)) {
                errno = EIO;
                return -1;
            }
            replaceAsAnEditorDoes("edit " + std::to_string(exchange) + "\n");
            return exchangeNames(one, other);
        });
        const FileContent basis = file.read();
        try {
            file.replace(kWritten, basis);
            // Both cases must throw; returning normally fails the case.
            ADD_FAILURE() << "no error";
        } catch (const qel::Exception& e) {
            EXPECT_NE(e.getMessage().find(c.said), std::string::npos) << e.getMessage();
            const std::vector<std::string> kept = otherNames();
            // Exactly one file, the one that could not be put back, stays beside the state file.
            ASSERT_EQ(kept.size(), 1U);
            EXPECT_NE(e.getMessage().find("kept as " + folder() + kept[0]), std::string::npos) << e.getMessage();
            // removeLeftovers gives the full path of each file it removed, so the name the error
            // gave is the one it clears.
            EXPECT_EQ(file.removeLeftovers(), std::vector<std::string>{folder() + kept[0]});
        }
        EXPECT_EQ(otherNames(), std::vector<std::string>{});
    }
}

TEST_F(StateFileTest, OnlyTheWriteBacksOwnLeftoversAreRemoved)
{
    // The own names are a dot, the state file's name, ".write-back-" and six letters or digits;
    // each of the others differs in one way: not hidden, five or seven characters, a dash, or
    // another file's name.
    const std::vector<std::string> own{".devices.json.write-back-Ab3dE9", ".devices.json.write-back-000000"};
    const std::vector<std::string> others{
        "devices.json.backup",  "devices.json.Ab3dE9", ".devices.json.write-back-Ab3dE",
        ".devices.json.write-back-Ab3dE9x", ".devices.json.write-back-Ab3d-9", ".devices.json.write-back-mine",
        ".other.json.write-back-Ab3dE9"};
    for (const std::string& name : own)
        std::ofstream(folder() + name) << kWritten;
    for (const std::string& name : others)
        std::ofstream(folder() + name) << kWritten;

    // Built with the path alone, so the exchange is the default one, which this test never calls.
    std::vector<std::string> removed = StateFile(path()).removeLeftovers();
    std::sort(removed.begin(), removed.end());
    // After sorting, own[1] comes first, because '0' sorts before 'A'.
    EXPECT_EQ(removed, (std::vector<std::string>{folder() + own[1], folder() + own[0]}));
    std::vector<std::string> left = others;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(otherNames(), left);
    EXPECT_EQ(text(), kRead) << "the state file stays";
}

}  // namespace
