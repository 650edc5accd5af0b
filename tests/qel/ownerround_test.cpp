// What the kernel's socket-diagnostics answers settle about the questions of
// a round, fed as crafted bytes: each condition that decides whether an
// owner is shown has a case that turns on it alone.
#include "qel/net/ownerround.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "qel/fixtures/socket_addresses.h"

namespace {

using qel::OwnerRound;
using testaddress::v4;
using testaddress::v6;

// The sequence number each question of a round is asked under; a reply carries it back in
// nlmsg_seq, and the third test uses ASKED - 1 and ASKED + 1 around it.
constexpr std::uint32_t ASKED = 7;
constexpr uid_t OWNER = 1000;
constexpr in_port_t CLIENT_PORT = 40000;
constexpr in_port_t SERVER_PORT = 8080;

qel::ConnectionEnds loopbackEnds() { return {v4("127.0.0.1", CLIENT_PORT), v4("127.0.0.1", SERVER_PORT)}; }

// An answer as the kernel writes it: a socket of the asked connection,
// live and owned by OWNER, until a case changes it.
struct Reply {
    nlmsghdr header{};
    inet_diag_msg found{};

    Reply()
    {
        // The length is the whole struct, header plus inet_diag_msg, so one Reply is one message;
        // a case that shrinks it exercises the length check.
        header.nlmsg_len = sizeof(Reply);
        header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        header.nlmsg_seq = ASKED;
        found.idiag_family = AF_INET;
        found.idiag_state = TCP_ESTABLISHED;
        found.id.idiag_sport = htons(CLIENT_PORT);
        found.id.idiag_dport = htons(SERVER_PORT);
        // Only the first of the four address words holds an IPv4 address; the other three stay
        // zero from the value-initialised member.
        found.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
        found.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
        found.idiag_uid = OWNER;
        // A non-zero inode marks a socket still held by a process; the cases for closed sockets
        // set it to 0.
        found.idiag_inode = 4242;
    }
};

// The kernel's error message for the asked question.
struct ErrorReply {
    nlmsghdr header{};
    nlmsgerr error{};

    explicit ErrorReply(int code)
    {
        header.nlmsg_len = sizeof(ErrorReply);
        header.nlmsg_type = NLMSG_ERROR;
        header.nlmsg_seq = ASKED;
        // netlink reports errors negated, so ErrorReply(ENOENT) carries -ENOENT.
        error.error = -code;
    }
};

// Writes `address` in the mapped IPv6 form into the kernel's four words.
void mapped(__be32* words, std::uint32_t address)
{
    words[0] = 0;
    words[1] = 0;
    // The ::ffff:a.b.c.d form: two zero words, then 0x0000ffff, then the IPv4 address, all in
    // network order.
    words[2] = htonl(0xffff);
    words[3] = htonl(address);
}

template <typename Message>
std::vector<OwnerRound::Reply> readOne(OwnerRound& round, const Message& message)
{
    // Hands the message's raw bytes to the round as if one datagram held exactly this message.
    return round.read(&message, sizeof(message));
}

TEST(OwnerRound, EachConditionOnTheAnswerDecidesWhetherTheOwnerIsShown)
{
    struct Case {
        const char* what;
        std::function<void(Reply&)> craft;
        std::optional<uid_t> shown;
    };
    // Each case changes the default Reply in one way, so whether an owner is shown turns on that
    // change alone; std::nullopt means no owner is shown.
    const Case cases[] = {
        {"a live socket of the asked pair", [](Reply&) {}, OWNER},
        {"the pair in the mapped IPv6 form, from an IPv6 socket",
         [](Reply& r) {
             r.found.idiag_family = AF_INET6;
             mapped(r.found.id.idiag_src, INADDR_LOOPBACK);
             mapped(r.found.id.idiag_dst, INADDR_LOOPBACK);
         },
         OWNER},
        {"no socket's inode: a closed or orphaned client, uid 0",
         [](Reply& r) {
             r.found.idiag_state = TCP_FIN_WAIT2;
             r.found.idiag_inode = 0;
             r.found.idiag_uid = 0;
         },
         std::nullopt},
        {"a TIME_WAIT socket, inode 0 (no state check needed)",
         [](Reply& r) {
             r.found.idiag_state = TCP_TIME_WAIT;
             r.found.idiag_inode = 0;
             r.found.idiag_uid = 0;
         },
         std::nullopt},
        {"a listener on the client's port answering in its place (no state check needed)",
         [](Reply& r) {
             r.found.idiag_state = TCP_LISTEN;
             // A listener has no peer, so its peer port and address are zero and no longer match
             // the asked server end.
             r.found.id.idiag_dport = 0;
             r.found.id.idiag_dst[0] = 0;
         },
         std::nullopt},
        {"another client port", [](Reply& r) { r.found.id.idiag_sport = htons(CLIENT_PORT + 1); }, std::nullopt},
        {"another client address", [](Reply& r) { r.found.id.idiag_src[0] = htonl(INADDR_LOOPBACK + 1); },
         std::nullopt},
        {"another server port", [](Reply& r) { r.found.id.idiag_dport = htons(SERVER_PORT + 1); }, std::nullopt},
        {"another server address", [](Reply& r) { r.found.id.idiag_dst[0] = htonl(INADDR_LOOPBACK + 1); },
         std::nullopt},
        {"an IPv6 pair that is not the mapped form",
         [](Reply& r) {
             r.found.idiag_family = AF_INET6;
             r.found.id.idiag_src[3] = htonl(INADDR_LOOPBACK);
             r.found.id.idiag_dst[3] = htonl(INADDR_LOOPBACK);
         },
         std::nullopt},
        {"a message of another type", [](Reply& r) { r.header.nlmsg_type = NLMSG_DONE; }, std::nullopt},
        {"a message too short for its socket",
         [](Reply& r) { r.header.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg) - 1); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh round for each case, so a question settled by an earlier case cannot affect this
        // one.
        OwnerRound round;
        ASSERT_TRUE(round.ask(ASKED, loopbackEnds()));
        Reply reply;
        c.craft(reply);
        const std::vector<OwnerRound::Reply> replies = readOne(round, reply);
        ASSERT_EQ(replies.size(), 1U) << "an answer to the asked sequence settles it at once";
        EXPECT_EQ(replies[0].sequence, ASKED);
        // Even where no owner is shown the question counts as Answered, not Lost; only the owner
        // field tells these cases apart.
        EXPECT_EQ(replies[0].outcome, OwnerRound::Outcome::Answered);
        EXPECT_EQ(replies[0].owner, c.shown);
        EXPECT_TRUE(round.settled());
    }
}

TEST(OwnerRound, AnErrorForTheAskedSequenceIsNotShownOrLostByItsCode)
{
    struct Case {
        const char* what;
        int code;
        OwnerRound::Outcome outcome;
    };
    // ENOENT and EINVAL are answers that show no owner, while EAGAIN and ENOBUFS mark the answer
    // Lost; both kinds still settle the question.
    const Case cases[] = {
        {"no such socket", ENOENT, OwnerRound::Outcome::Answered},
        {"any other failure", EINVAL, OwnerRound::Outcome::Answered},
        {"the answer could not be queued", EAGAIN, OwnerRound::Outcome::Lost},
        {"the receive buffer overran", ENOBUFS, OwnerRound::Outcome::Lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnerRound round;
        ASSERT_TRUE(round.ask(ASKED, loopbackEnds()));
        const std::vector<OwnerRound::Reply> replies = readOne(round, ErrorReply(c.code));
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_EQ(replies[0].outcome, c.outcome);
        EXPECT_EQ(replies[0].owner, std::nullopt);
        EXPECT_TRUE(round.settled());
    }
}

TEST(OwnerRound, OnlyAnotherSequenceIsPassedOverAndEachQuestionIsSettledOnce)
{
    OwnerRound round;
    ASSERT_TRUE(round.ask(ASKED, loopbackEnds()));
    // A second question in the same round, over IPv6 loopback, which the first datagram leaves
    // unsettled.
    ASSERT_TRUE(round.ask(ASKED + 1, {v6("::1", CLIENT_PORT), v6("::1", SERVER_PORT)}));

    // An answer to an earlier round, then this round's first, in one datagram.
    Reply earlier;
    // The earlier sequence comes with a different uid, so taking it by mistake would show OWNER +
    // 1 instead of OWNER.
    earlier.header.nlmsg_seq = ASKED - 1;
    earlier.found.idiag_uid = OWNER + 1;
    Reply first;
    // Two Reply messages back to back; each header's nlmsg_len of sizeof(Reply) marks where the
    // next one begins.
    std::vector<char> datagram(sizeof(Reply) * 2);
    std::memcpy(datagram.data(), &earlier, sizeof(Reply));
    std::memcpy(datagram.data() + sizeof(Reply), &first, sizeof(Reply));
    std::vector<OwnerRound::Reply> replies = round.read(datagram.data(), datagram.size());
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].sequence, ASKED);
    EXPECT_EQ(replies[0].owner, OWNER);
    // Only ASKED + 1 remains: the earlier reply settled nothing and the first one settled ASKED.
    EXPECT_EQ(round.unsettled(), std::vector<std::uint32_t>{ASKED + 1});

    EXPECT_TRUE(readOne(round, first).empty()) << "a second answer to a settled question";

    Reply second;
    second.header.nlmsg_seq = ASKED + 1;
    second.found.idiag_family = AF_INET6;
    // Clears the IPv4 loopback the constructor put in word 0, so word 3 alone gives ::1 on both
    // ends, matching the ends asked under ASKED + 1.
    second.found.id.idiag_src[0] = 0;
    second.found.id.idiag_dst[0] = 0;
    second.found.id.idiag_src[3] = htonl(1);
    second.found.id.idiag_dst[3] = htonl(1);
    replies = readOne(round, second);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].owner, OWNER) << "an IPv6 pair";
    EXPECT_TRUE(round.settled());

    // One byte short of a single Reply: no whole message fits, so nothing is returned.
    EXPECT_TRUE(round.read(datagram.data(), sizeof(Reply) - 1).empty()) << "a cut message is none";
}

TEST(OwnerRound, TheQuestionsNameTheClientsSocketInOneMessage)
{
    OwnerRound round;
    // Ends of two families, or no ends at all, cannot be asked, and they add no question:
    // message() later holds only sequences 3 and 4.
    EXPECT_FALSE(round.ask(1, {v4("127.0.0.1", CLIENT_PORT), v6("::1", SERVER_PORT)})) << "two families";
    EXPECT_FALSE(round.ask(2, {})) << "no address";
    ASSERT_TRUE(round.ask(3, loopbackEnds()));
    ASSERT_TRUE(round.ask(4, loopbackEnds()));

    // The layout written for each question: a netlink header followed by one inet_diag_req_v2.
    struct Question {
        nlmsghdr header;
        inet_diag_req_v2 request;
    };
    ASSERT_EQ(round.message().size(), 2 * sizeof(Question));
    std::vector<std::uint32_t> sequences;
    for (std::size_t at = 0; at < round.message().size(); at += sizeof(Question)) {
        Question question;
        // memcpy copies into an aligned local, so the bytes of message() need not be aligned for
        // Question.
        std::memcpy(&question, round.message().data() + at, sizeof(question));
        sequences.push_back(question.header.nlmsg_seq);
        EXPECT_EQ(question.header.nlmsg_len, sizeof(Question));
        EXPECT_EQ(question.header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
        EXPECT_EQ(question.header.nlmsg_flags, NLM_F_REQUEST) << "one socket, not a dump";
        EXPECT_EQ(question.request.sdiag_family, AF_INET);
        EXPECT_EQ(question.request.sdiag_protocol, IPPROTO_TCP);
        EXPECT_EQ(ntohs(question.request.id.idiag_sport), CLIENT_PORT) << "the client's socket is asked";
        EXPECT_EQ(ntohs(question.request.id.idiag_dport), SERVER_PORT);
        // Both cookie words are INET_DIAG_NOCOOKIE, so the socket is picked by its addresses and
        // ports alone.
        EXPECT_EQ(question.request.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
        EXPECT_EQ(question.request.id.idiag_cookie[1], INET_DIAG_NOCOOKIE);
    }
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_EQ(round.unsettled(), (std::vector<std::uint32_t>{3, 4}));
}

}  // namespace
