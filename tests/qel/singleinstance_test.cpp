/*
 * Tests qel::SingleInstance as a lock held per key text: the key hash, one holder per key among
 * objects in one process, giving the key back by release or destruction, and taking over the key
 * of a process killed while holding it. The fixture tests get their key text from an InstanceKey
 * member, and a suffixed copy serves as an unrelated key.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qel/singleinstance.h"
#include "support/instance_key.h"

namespace {

using qel::SingleInstance;

class SingleInstanceTest : public testing::Test {
protected:
    InstanceKey instanceKey;
    // Members are built in declaration order, so instanceKey already exists when this reference
    // binds to its text, and the reference lives as long as the fixture.
    const std::string& key = instanceKey.text();
};

TEST(SingleInstanceKeys, AreTheSha1OfKeyAndSuffixInLowerCaseHexadecimal)
{
    EXPECT_EQ(SingleInstance::generateKeyHash("", ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SingleInstance::generateKeyHash("a", "bc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Key and suffix are joined before hashing, so only their concatenation matters: "ab"+"c" and
    // "a"+"bc" give one digest.
    EXPECT_EQ(SingleInstance::generateKeyHash("ab", "c"), SingleInstance::generateKeyHash("a", "bc"));
}

TEST_F(SingleInstanceTest, OneHolderAtATime)
{
    SingleInstance first(key);
    SingleInstance second(key);
    EXPECT_FALSE(first.isAnotherRunning());
    ASSERT_TRUE(first.tryToRun());
    EXPECT_FALSE(first.isAnotherRunning());
    // Asking again keeps the key.
    EXPECT_TRUE(first.tryToRun());
    EXPECT_TRUE(second.isAnotherRunning());
    // second is a separate object on the same key, so it sees first's hold and cannot take the
    // key.
    EXPECT_FALSE(second.tryToRun());

    // A different key text is a separate lock that first's hold does not touch.
    SingleInstance other(key + ".other");
    EXPECT_TRUE(other.tryToRun());

    first.release();
    EXPECT_FALSE(second.isAnotherRunning());
    EXPECT_TRUE(second.tryToRun());
    // Once second holds the key the roles swap, and first now sees another holder.
    EXPECT_TRUE(first.isAnotherRunning());
}

TEST_F(SingleInstanceTest, AHolderGoneGivesTheKeyBack)
{
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.tryToRun());
    }
    SingleInstance next(key);
    // Leaving the inner scope destroyed first, which must have freed the key for next.
    EXPECT_TRUE(next.tryToRun());
}

TEST_F(SingleInstanceTest, TheKeyOfAKilledHolderIsTakenOver)
{
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The kernel keeps the segment of a killed process.
        SingleInstance guard(key);
        if (guard.tryToRun())
            raise(SIGKILL);
        // Reached only when tryToRun failed, so an exit code instead of a signal tells the parent
        // the key was never taken.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the holder did not take the key";

    SingleInstance next(key);
    EXPECT_FALSE(next.isAnotherRunning());
    EXPECT_TRUE(next.tryToRun());
}

}  // namespace
