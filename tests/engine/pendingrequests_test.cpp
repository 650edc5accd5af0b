/*
 * Tests PendingRequests, a queue of requests by kind and device id. Commands leave through
 * takeCommands, which returns and removes them grouped by kind in a fixed order, oldest first
 * within a kind. Writes stay listed by storedWrites until markStored is given what a commit held.
 * Adding a request that already waits keeps one entry, a device kind with no id is dropped, and
 * supersedesStored tells whether a waiting request overrides a stored row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pendingrequests.h"

namespace {

using tarvello::PendingRequest;
using tarvello::PendingRequests;
using tarvello::RequestKind;

// Writes each request as Kind:id, so a whole queue compares as a list of strings, order included.
std::vector<std::string> named(const std::vector<PendingRequest>& requests)
{
    std::vector<std::string> names;
    for (const PendingRequest& request : requests)
        names.push_back(std::string(tarvello::requestKindName(request.kind)) + ":" + request.id);
    return names;
}

TEST(PendingRequestsTest, CommandsAreTakenInTheirOrderAndEachKindOldestFirst)
{
    PendingRequests requests;
    requests.add(RequestKind::Delete, "UPS0000001");
    requests.add(RequestKind::ColorEvent, "UPS0000001");
    requests.add(RequestKind::Shutdown, "UPS0000002");
    requests.add(RequestKind::Shutdown, "UPS0000001");
    requests.add(RequestKind::Cancel, "UPS0000003");
    requests.add(RequestKind::MailCfg, "UPS0000003");
    // Cancel comes before Shutdown and Shutdown before ColorEvent, whatever the order of adding.
    // The two Shutdowns keep UPS0000002 first, as it was added first.
    EXPECT_EQ(named(requests.takeCommands()), (std::vector<std::string>{"Cancel:UPS0000003", "Shutdown:UPS0000002",
                                                                        "Shutdown:UPS0000001",
                                                                        "ColorEvent:UPS0000001"}));
    EXPECT_TRUE(requests.takeCommands().empty());
    // Delete and MailCfg are writes, not commands, so they stay. MailCfg is listed before Delete
    // although it was added after it.
    EXPECT_EQ(named(requests.storedWrites()), (std::vector<std::string>{"MailCfg:UPS0000003", "Delete:UPS0000001"}));
}

TEST(PendingRequestsTest, AskingAgainBeforeServingQueuesOnce)
{
    PendingRequests requests;
    requests.add(RequestKind::ShutCfg, "UPS0000001");
    requests.add(RequestKind::ShutCfg, "UPS0000002");
    // The repeat for UPS0000001 keeps its first place rather than moving to the end.
    requests.add(RequestKind::ShutCfg, "UPS0000001");
    // TavConfig takes no device, so the given id is dropped and both adds make one entry with an
    // empty id.
    requests.add(RequestKind::TavConfig, "ignored");
    requests.add(RequestKind::TavConfig);
    EXPECT_EQ(named(requests.storedWrites()),
              (std::vector<std::string>{"ShutCfg:UPS0000001", "ShutCfg:UPS0000002", "TavConfig:"}));
}

TEST(PendingRequestsTest, ADeviceRequestWithoutAnIdQueuesNothing)
{
    PendingRequests requests;
    // An empty id counts as no id for a device kind.
    requests.add(RequestKind::MailCfg, "");
    requests.add(RequestKind::Cancel);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(requests.takeCommands().empty());
}

// A write leaves the queue only once a commit holds it: one that was asked
// again while it was being stored waits for the next commit.
TEST(PendingRequestsTest, AWriteLeavesOnlyWhenItsLatestRecordIsStored)
{
    PendingRequests requests;
    requests.add(RequestKind::MailCfg, "UPS0000001");
    requests.add(RequestKind::NotifyConfig);
    requests.add(RequestKind::UserTexts, "UPS0000002");
    const std::vector<PendingRequest> issued = requests.storedWrites();
    EXPECT_EQ(named(issued),
              (std::vector<std::string>{"MailCfg:UPS0000001", "NotifyConfig:", "UserTexts:UPS0000002"}));
    EXPECT_EQ(named(requests.storedWrites()), named(issued)) << "a commit that failed leaves every write waiting";

    // MailCfg is asked for again after issued was taken, so marking issued as stored removes
    // NotifyConfig and UserTexts but keeps MailCfg for the next commit.
    requests.add(RequestKind::MailCfg, "UPS0000001");
    requests.markStored(issued);
    EXPECT_EQ(named(requests.storedWrites()), std::vector<std::string>{"MailCfg:UPS0000001"});
    requests.markStored(requests.storedWrites());
    EXPECT_TRUE(requests.empty());
}

// Two writes that decide the same row of a device replace each other: the
// one asked last stands, and the other devices' requests stay.
TEST(PendingRequestsTest, TheLaterOfTwoWritesOfOneRowStands)
{
    const struct {
        RequestKind first;  // the kind served first when both wait
        RequestKind second;
    } pairs[] = {
        {RequestKind::EventApp, RequestKind::ClearEvents},
        {RequestKind::UserTexts, RequestKind::Delete},
    };
    for (const auto& pair : pairs) {
        const std::string first = tarvello::requestKindName(pair.first);
        const std::string second = tarvello::requestKindName(pair.second);
        SCOPED_TRACE(first + " and " + second);
        PendingRequests requests;
        // UPS0000001 gets first then second, so second stands; UPS0000002 gets only first;
        // UPS0000003 gets second then first, so first stands. The expected list holds the first
        // kind's devices, then the second kind's.
        requests.add(pair.first, "UPS0000001");
        requests.add(pair.first, "UPS0000002");
        requests.add(pair.second, "UPS0000001");
        requests.add(pair.second, "UPS0000003");
        requests.add(pair.first, "UPS0000003");
        EXPECT_EQ(named(requests.storedWrites()),
                  (std::vector<std::string>{first + ":UPS0000002", first + ":UPS0000003", second + ":UPS0000001"}));
    }
}

// A start without the database takes up the stored rows later: a waiting
// write keeps memory's record over its row, and a waiting clearing keeps the
// event settings cleared.
TEST(PendingRequestsTest, AWaitingWriteOrClearingSupersedesTheStoredRow)
{
    PendingRequests requests;
    // Three requests wait: ShutCfg for UPS0000001, a clearing for UPS0000002 and the notify
    // config. Each case asks whether a stored row of its kind and id would be overridden.
    requests.add(RequestKind::ShutCfg, "UPS0000001");
    requests.add(RequestKind::ClearEvents, "UPS0000002");
    requests.add(RequestKind::NotifyConfig);
    const struct {
        RequestKind kind;
        const char* id;
        bool supersedes;
    } cases[] = {
        {RequestKind::ShutCfg, "UPS0000001", true},      {RequestKind::ShutCfg, "UPS0000002", false},
        {RequestKind::EventApp, "UPS0000002", true},     {RequestKind::EventApp, "UPS0000001", false},
        {RequestKind::MailCfg, "UPS0000002", false},     {RequestKind::NotifyConfig, "", true},
        {RequestKind::TavConfig, "", false},
    };
    // ClearEvents for UPS0000002 overrides EventApp for that device but not MailCfg, and ShutCfg
    // overrides only for the device it waits for.
    for (const auto& c : cases)
        EXPECT_EQ(requests.supersedesStored(c.kind, c.id), c.supersedes)
            << tarvello::requestKindName(c.kind) << ":" << c.id;
}

TEST(PendingRequestsTest, ARemovedRequestIsGoneForItsDeviceOnly)
{
    PendingRequests requests;
    requests.add(RequestKind::Shutdown, "UPS0000001");
    requests.add(RequestKind::Shutdown, "UPS0000002");
    // The first removal finds the request and reports true. A second removal, or one for a kind
    // never queued for that device, reports false.
    EXPECT_TRUE(requests.remove(RequestKind::Shutdown, "UPS0000001"));
    EXPECT_FALSE(requests.remove(RequestKind::Shutdown, "UPS0000001"));
    EXPECT_FALSE(requests.remove(RequestKind::Daskor, "UPS0000002"));
    EXPECT_EQ(named(requests.takeCommands()), std::vector<std::string>{"Shutdown:UPS0000002"});
}

}  // namespace
