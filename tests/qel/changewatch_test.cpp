/*
 * Checks that a watch on one file name in a temporary folder reports each thing done to that name
 * exactly once, and reports nothing for reads or for other names in the folder. Where the watch
 * cannot follow the name, because the folder is missing, reached through a symlink, removed or
 * replaced, every ask reports a change. Overflowing the kernel's inotify event queue counts as a
 * single change, and the watch sees changes again after that ask.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "qel/changewatch.h"

namespace {

namespace fs = std::filesystem;
using qel::ChangeWatch;

void writeThroughMapping(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The file holds "{}", so there is a byte at offset 0 to map and overwrite.
    void* mapped = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    *static_cast<char*>(mapped) = '[';
    munmap(mapped, 1);
    close(fd);
}

// A folder with the watched file, devices.json, and room for others beside it.
class ChangeWatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        makeFolder();
    }

    // A subfolder rather than the temporary directory itself, so cases can remove, rename or
    // replace it.
    std::string folder() const { return fDir.path().toStdString() + "/simulator"; }
    std::string path() const { return folder() + "/devices.json"; }
    std::string beside(const std::string& name) const { return folder() + "/" + name; }

    void makeFolder(bool withFile = true)
    {
        // Clears whatever the previous case left, such as other.json, devices.json.old or a
        // folder.
        fs::remove_all(folder());
        fs::create_directory(folder());
        if (withFile)
            std::ofstream(path()) << "{}";
    }

private:
    QTemporaryDir fDir;
};

TEST_F(ChangeWatchTest, SeesWhatHappensToTheNameAndNothingElse)
{
    struct Case {
        const char* what;
        bool fileBefore;
        std::function<void()> act;
        bool change;
    };
    const std::vector<Case> cases{
        {"written in place", true, [&] { std::ofstream(path(), std::ios::app) << " "; }, true},
        {"truncated", true, [&] { fs::resize_file(path(), 0); }, true},
        {"replaced by a rename",
         true,
         [&] {
             std::ofstream(beside("devices.json.new")) << "{}";
             fs::rename(beside("devices.json.new"), path());
         },
         true},
        {"made writable by others", true, [&] { fs::permissions(path(), fs::perms(0666)); }, true},
        {"time stamps set", true,
         [&] { fs::last_write_time(path(), fs::last_write_time(path()) - std::chrono::hours(1)); }, true},
        // No IN_MODIFY comes of it.
        {"written through a mapping", true, [&] { writeThroughMapping(path()); }, true},
        {"deleted", true, [&] { fs::remove(path()); }, true},
        {"moved away", true, [&] { fs::rename(path(), beside("devices.json.old")); }, true},
        {"created", false, [&] { std::ofstream(path()) << "{}"; }, true},
        {"linked in",
         false,
         [&] {
             std::ofstream(beside("other.json")) << "{}";
             fs::create_hard_link(beside("other.json"), path());
         },
         true},
        // Whether the name can be looked up at all.
        {"folder's mode changed", true, [&] { fs::permissions(folder(), fs::perms(0700)); }, true},
        {"read", true, [&] { std::ifstream(path()).get(); }, false},
        {"journal beside it appended", true, [&] { std::ofstream(beside("journal.jsonl"), std::ios::app) << "{}\n"; },
         false},
        {"file of a longer name written, renamed and deleted",
         true,
         [&] {
             std::ofstream(beside("devices.json.new")) << "{}";
             fs::rename(beside("devices.json.new"), beside("devices.json.old"));
             fs::remove(beside("devices.json.old"));
         },
         false},
        {"file of another name made writable by others",
         true,
         [&] {
             std::ofstream(beside("other.json")) << "{}";
             fs::permissions(beside("other.json"), fs::perms(0666));
         },
         false},
        {"folder made beside it", true, [&] { fs::create_directory(beside("devices")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeFolder(c.fileBefore);
        // The watch is made after the setup, so only c.act() can be seen.
        ChangeWatch watch(path());
        EXPECT_FALSE(watch.mayHaveChanged()) << "nothing happened yet";
        c.act();
        EXPECT_EQ(watch.mayHaveChanged(), c.change);
        EXPECT_FALSE(watch.mayHaveChanged()) << "each event is taken once";
    }
}

TEST_F(ChangeWatchTest, WatchThatCannotSeeEveryChangeSaysChangedOnEveryAsk)
{
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> after;
    };
    const auto nothing = [] {};
    const std::vector<Case> cases{
        {"folder missing at the start", [&] { fs::remove_all(folder()); }, nothing},
        {"folder reached through a link",
         [&] {
             // The path then reaches the real folder through a directory symlink.
             fs::rename(folder(), folder() + ".real");
             fs::create_directory_symlink(folder() + ".real", folder());
         },
         nothing},
        {"folder removed", nothing, [&] { fs::remove_all(folder()); }},
        // The watch follows the folder, and the path leads to another.
        {"folder moved away and another put in its place", nothing,
         [&] {
             fs::rename(folder(), folder() + ".old");
             makeFolder();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Names made by the previous case would make the next rename or symlink fail.
        fs::remove_all(folder() + ".real");
        fs::remove_all(folder() + ".old");
        makeFolder();
        c.before();
        ChangeWatch watch(path());
        c.after();
        // Unlike an event, this answer is not used up: all three asks say changed.
        for (int ask = 0; ask < 3; ++ask)
            EXPECT_TRUE(watch.mayHaveChanged()) << "ask " << ask;
    }
}

// Events beyond the queue's bound are dropped and stand for a change; the
// queue is emptied by the ask, so the watch sees again from then on.
TEST_F(ChangeWatchTest, OverflowOfTheEventQueueIsOneChange)
{
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    long queued = 0;
    ASSERT_TRUE(limit >> queued);
    ChangeWatch watch(path());
    // The loop then makes queued + 1 mode changes, one more than the queue holds.
    std::ofstream(beside("a")) << "";
    std::ofstream(beside("b")) << "";
    // Alternating names, since the kernel merges an event with a like one
    // just before it.
    for (long event = 0; event <= queued; ++event)
        ASSERT_EQ(chmod(beside(event % 2 ? "a" : "b").c_str(), 0644), 0);
    EXPECT_TRUE(watch.mayHaveChanged());
    // The overflow counts once, and the queue is empty after that ask.
    EXPECT_FALSE(watch.mayHaveChanged());
    fs::remove(path());
    // Removing the watched file after the overflow is seen again.
    EXPECT_TRUE(watch.mayHaveChanged());
}

}  // namespace
