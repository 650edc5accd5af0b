/*
 * Checks LastingFailures, which turns per-device step failures and successes into log lines. A
 * spell of failures gives one line when it starts and none while it lasts. When the step works
 * again it gives one line with the failure count. Calls are keyed by device id and step, an empty
 * id giving a line without the "<id=...>" part, and every line begins with the prefix given to the
 * constructor. forgetUnlisted drops the spells of devices missing from the given set, so a device
 * that comes back starts afresh.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/lastingfailures.h"

namespace {

using tarvello::LastingFailures;

// One call: a failure (with its reason) or a success of a device's step, and
// the line it gives, if any.
struct Call {
    std::string id;
    std::string step;
    std::optional<std::string> failure;
    std::optional<std::string> line;
};

TEST(LastingFailures, OneLineWhenAStepStartsFailingAndOneWithTheCountWhenItWorksAgain)
{
    const std::string commit = "committing the transaction";
    const std::string idPc = "reading the device's computer id";
    // The reason is not part of the key: a different reason inside one spell adds no line but
    // still counts, which is why the commit step reports 3 failures.
    const std::vector<Call> calls = {
        {"", commit, std::nullopt, std::nullopt},  // works: nothing to say
        {"", commit, "disk I/O error", "DeviceTelva: Error committing the transaction: disk I/O error"},
        {"", commit, "disk I/O error", std::nullopt},
        {"", commit, "database or disk is full", std::nullopt},  // another reason, the same spell
        {"UPS0000001", idPc, "database not open",
         "DeviceTelva: <id=UPS0000001>: Error reading the device's computer id: database not open"},
        {"UPS0000002", idPc, "database not open",
         "DeviceTelva: <id=UPS0000002>: Error reading the device's computer id: database not open"},
        {"UPS0000001", idPc, "database not open", std::nullopt},
        {"", commit, std::nullopt, "DeviceTelva: Works again after 3 failures: committing the transaction."},
        {"", commit, std::nullopt, std::nullopt},
        {"UPS0000001", idPc, std::nullopt,
         "DeviceTelva: <id=UPS0000001>: Works again after 2 failures: reading the device's computer id."},
        {"UPS0000002", idPc, std::nullopt,
         "DeviceTelva: <id=UPS0000002>: Works again after 1 failure: reading the device's computer id."},
        // A new spell is told again.
        {"", commit, "disk I/O error", "DeviceTelva: Error committing the transaction: disk I/O error"},
    };
    // The prefix is put in front exactly as given, so it carries its own trailing space.
    LastingFailures failures("DeviceTelva: ");
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        // failed and succeeded both answer with an optional line, where nullopt means there is
        // nothing to log.
        const std::optional<std::string> line = call.failure ? failures.failed(call.id, call.step, *call.failure)
                                                             : failures.succeeded(call.id, call.step);
        // The index in the message names the row that failed.
        EXPECT_EQ(line, call.line) << "call " << i;
    }
}

TEST(LastingFailures, ADeviceThatLeftIsForgottenWithoutALine)
{
    const std::string read = "reading the device's countdown";
    LastingFailures failures("TavService: <refresh> ");
    EXPECT_EQ(failures.failed("UPS1", read, "gone"),
              std::optional<std::string>("TavService: <refresh> <id=UPS1>: Error reading the device's countdown: gone"));
    failures.failed("UPS2", read, "busy");
    failures.failed("", "listing the devices", "busy");

    // UPS1 and its spell are dropped without a line. The device-less step keyed by the empty id
    // stays, even though the set does not list it.
    failures.forgetUnlisted(std::set<std::string>{"UPS2"});
    // Back later, its first failure is a new spell; the others still fail.
    EXPECT_EQ(failures.succeeded("UPS1", read), std::nullopt);
    EXPECT_EQ(failures.succeeded("UPS2", read),
              std::optional<std::string>(
                  "TavService: <refresh> <id=UPS2>: Works again after 1 failure: reading the device's countdown."));
    EXPECT_EQ(failures.succeeded("", "listing the devices"),
              std::optional<std::string>("TavService: <refresh> Works again after 1 failure: listing the devices."));
}

}  // namespace
