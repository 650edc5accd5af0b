// Whether the engine's store, opening telva.db again after a close, finds the
// file it had before or another one in its place.
#include "engine/telvastore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(TelvaStore, AnOpenAfterACloseTellsWhetherTheFileIsTheOneOpenBefore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("telva.db").toStdString();
    const std::string copy = dir.filePath("copy.db").toStdString();
    const auto remove = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(path + suffix);
    };
    struct Case {
        const char* what;
        // Between the close and the next open.
        std::function<void(tarvello::TelvaStore&)> meanwhile;
        bool another;
    };
    const Case cases[] = {
        {"nothing", [](tarvello::TelvaStore&) {}, false},
        // A file made at once in the place of one removed may be given its
        // inode number, unless the removed one is still held.
        {"removed, and a new one made by the open", [&](tarvello::TelvaStore&) { remove(); }, true},
        {"replaced by a copy",
         [&](tarvello::TelvaStore&) {
             fs::copy_file(path, copy);
             fs::rename(copy, path);
         },
         true},
        {"removed after the store forgot it",
         [&](tarvello::TelvaStore& store) {
             store.forgetFile();
             remove();
         },
         false},
    };
    tarvello::TelvaStore store(qel::SqlLocking::Shared);
    store.open(path);
    EXPECT_FALSE(store.openedAnotherFile()) << "the first open";
    // Each case a few times: a freed inode is not always the next one given.
    for (int round = 0; round < 5; ++round) {
        for (const Case& c : cases) {
            store.close();
            c.meanwhile(store);
            store.open(path);
            EXPECT_EQ(store.openedAnotherFile(), c.another) << c.what << ", round " << round;
        }
    }
    store.close();
}

}  // namespace
