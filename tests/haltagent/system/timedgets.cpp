/*
 * Measures how long GET /mon requests take to be answered in full with status 200, each on a new
 * socket that a caller-supplied factory gives, and sums the times up in one line. timeGets calls
 * the factory once per request and hands each descriptor to timedGet. timedGet connects, sends,
 * reads until the peer closes, closes the descriptor and returns the elapsed time, or nothing. The
 * times are kept sorted so that summary can take the median and the slowest by index.
 * raiseDescriptorLimit stands apart and only lifts the soft open-file limit.
 */
#include "timedgets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Time left until `end`, clamped at zero so that poll never gets a negative, endless timeout once
// the deadline has passed. For example, 2.7 ms left truncates to 2.
int millisecondsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long>(left, 0));
}

// Waits for `events` on the socket until `end`.
bool ready(int fd, short events, Clock::time_point end)
{
    // poll also returns 1 for POLLERR or POLLHUP, not only for the requested event. That is why
    // the caller checks SO_ERROR after waiting for POLLOUT.
    pollfd polled{fd, events, 0};
    return poll(&polled, 1, millisecondsLeft(end)) == 1;
}

// How long one GET /mon takes to be answered in whole with 200; nothing
// when it is not, within `limit`.
std::optional<Clock::duration> timedGet(int fd, const std::string& server, uint16_t port,
                                        std::chrono::milliseconds limit)
{
    // The clock starts before connect, so the measured time covers the handshake, the send and the
    // whole read.
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + limit;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, server.c_str(), &address.sin_addr);
    // With Connection: close the server ends its answer by closing the connection, which is how
    // the read loop knows the answer is whole.
    const std::string request = "GET /mon HTTP/1.1\r\nHost: " + server + ":" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    std::string answer;
    bool ended = false;
    // A non-blocking connect normally fails with EINPROGRESS. Writability then marks the handshake
    // as done, whether it succeeded or not. A negative descriptor skips everything and counts as
    // unanswered.
    const bool connected = fd >= 0 &&
                           (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ||
                            errno == EINPROGRESS) &&
                           ready(fd, POLLOUT, end);
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR tells a finished handshake from a refused one. A partial send counts as a failure,
    // and MSG_NOSIGNAL keeps a reset peer from raising SIGPIPE.
    if (connected && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        while (!ended && ready(fd, POLLIN, end)) {
            char piece[4096];
            const ssize_t got = recv(fd, piece, sizeof(piece), 0);
            // Only an orderly close (0) marks the answer as ended. An error, a reset or a poll
            // timeout leaves `ended` false, so the GET is unanswered.
            if (got <= 0) {
                ended = got == 0;
                break;
            }
            answer.append(piece, static_cast<std::size_t>(got));
        }
    }
    // The descriptor is closed on every path, so timedGet owns whatever the factory returned.
    if (fd >= 0)
        close(fd);
    // rfind at position 0 is a prefix test: the status line must start the answer.
    if (!ended || answer.rfind("HTTP/1.1 200", 0) != 0)
        return std::nullopt;
    return Clock::now() - start;
}

}  // namespace

// Raises the soft limit to 8192, capped by the hard limit, and never lowers it. A soft 1024 with a
// hard 4096 gives 4096; a soft 10000 stays as it is.
void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::string TimedGets::summary() const
{
    // Needs answeredMs sorted. For example, 8 answered and 2 unanswered give "8 of 10 answered,
    // median …"; with 8 times the median is index 4, the upper of the two middle ones.
    std::string text = std::to_string(answeredMs.size()) + " of " +
                       std::to_string(answeredMs.size() + static_cast<std::size_t>(unanswered)) + " answered";
    if (!answeredMs.empty())
        text += ", median " + std::to_string(answeredMs[answeredMs.size() / 2]) + " ms, slowest " +
                std::to_string(answeredMs.back()) + " ms";
    return text;
}

TimedGets timeGets(int count, const std::function<int()>& makeSocket, const std::string& server, uint16_t port,
                   std::chrono::milliseconds limit)
{
    TimedGets gets;
    for (int request = 0; request < count; ++request) {
        // makeSocket is called once per request, so every GET is on a new connection.
        const std::optional<Clock::duration> took = timedGet(makeSocket(), server, port, limit);
        if (took)
            gets.answeredMs.push_back(std::chrono::duration<double, std::milli>(*took).count());
        gets.unanswered += !took;
    }
    // Sorting once at the end is what summary and slowestMs depend on.
    std::sort(gets.answeredMs.begin(), gets.answeredMs.end());
    return gets;
}
