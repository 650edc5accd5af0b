#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pendingrequests.h"

namespace {

using tarvello::PendingRequest;
using tarvello::PendingRequests;
using tarvello::RequestKind;

std::vector<std::string> drain(PendingRequests& requests)
{
    std::vector<std::string> served;
    while (auto next = requests.takeNext())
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

}  // namespace
