#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pendingrequests.h"

namespace {

using tarvello::PendingRequest;
using tarvello::PendingRequests;
using tarvello::RequestKind;

std::vector<std::string> drain(PendingRequests& requests, bool withDataBase = true)
{
    std::vector<std::string> served;
    while (auto next = requests.takeNext(withDataBase))
        served.push_back(std::string(tarvello::requestKindName(next->kind)) + ":" + next->id);
    return served;
}

TEST(PendingRequestsTest, ServesKindsInTheirOrderAndEachKindOldestFirst)
{
    PendingRequests requests;
    requests.add(RequestKind::Delete, "UPS0000001");
    requests.add(RequestKind::Shutdown, "UPS0000002");
    requests.add(RequestKind::Shutdown, "UPS0000001");
    requests.add(RequestKind::NotifyConfig);
    requests.add(RequestKind::MailCfg, "UPS0000003");
    EXPECT_EQ(drain(requests), (std::vector<std::string>{"MailCfg:UPS0000003", "NotifyConfig:", "Shutdown:UPS0000002",
                                                         "Shutdown:UPS0000001", "Delete:UPS0000001"}));
    EXPECT_TRUE(requests.empty());
}

TEST(PendingRequestsTest, AskingAgainBeforeServingQueuesOnce)
{
    PendingRequests requests;
    requests.add(RequestKind::ShutCfg, "UPS0000001");
    requests.add(RequestKind::ShutCfg, "UPS0000002");
    requests.add(RequestKind::ShutCfg, "UPS0000001");
    requests.add(RequestKind::TavConfig, "ignored");
    requests.add(RequestKind::TavConfig);
    EXPECT_EQ(drain(requests), (std::vector<std::string>{"ShutCfg:UPS0000001", "ShutCfg:UPS0000002", "TavConfig:"}));
}

TEST(PendingRequestsTest, ADeviceRequestWithoutAnIdQueuesNothing)
{
    PendingRequests requests;
    requests.add(RequestKind::MailCfg, "");
    requests.add(RequestKind::Cancel);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(requests.takeNext().has_value());
}

TEST(PendingRequestsTest, SettingsWritesAreTakenTogetherAndTheRestWaits)
{
    PendingRequests requests;
    requests.add(RequestKind::Cancel, "UPS0000001");
    requests.add(RequestKind::NotifyConfig);
    requests.add(RequestKind::Schedule, "UPS0000002");
    requests.add(RequestKind::MailCfg, "UPS0000001");
    std::vector<std::string> writes;
    for (const PendingRequest& write : requests.takeSettingsWrites())
        writes.push_back(std::string(tarvello::requestKindName(write.kind)) + ":" + write.id);
    EXPECT_EQ(writes, (std::vector<std::string>{"MailCfg:UPS0000001", "Schedule:UPS0000002", "NotifyConfig:"}));
    EXPECT_EQ(drain(requests), std::vector<std::string>{"Cancel:UPS0000001"});
}

// Without the database only the countdowns' requests are served; the rest
// wait in their order for it.
TEST(PendingRequestsTest, WithoutTheDatabaseOnlyCountdownsAreServed)
{
    PendingRequests requests;
    for (size_t kind = 0; kind < tarvello::REQUEST_KIND_COUNT; ++kind)
        requests.add(static_cast<RequestKind>(kind), "UPS0000001");
    EXPECT_EQ(drain(requests, false),
              (std::vector<std::string>{"Shutdown:UPS0000001", "Daskor:UPS0000001", "Cancel:UPS0000001"}));
    EXPECT_EQ(drain(requests),
              (std::vector<std::string>{"MailCfg:UPS0000001", "EventApp:UPS0000001", "DialCfg:UPS0000001",
                                        "ShutCfg:UPS0000001", "Schedule:UPS0000001", "TavConfig:", "NotifyConfig:",
                                        "UserTexts:UPS0000001", "ColorEvent:UPS0000001", "ClearEvents:UPS0000001",
                                        "Delete:UPS0000001"}));
}

}  // namespace
