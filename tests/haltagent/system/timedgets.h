#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/connection_flood.h"

// Checks of the service's answers while a flood holds its connections.

// What each connection of a hold sends and reads: 400 GETs at once of the
// web page's chart file (the largest file the service serves), whose
// answers it reads at about `bytesPerSecond`, slowly enough that it always
// has an answer going.
ConnectionFlood::Pipeline chartFileHold(std::size_t bytesPerSecond);

// The flood and the service's connections need more descriptors than a
// default soft limit of 1024 may give.
void raiseDescriptorLimit();

// A new non-blocking TCP socket that the system binds when it connects, as
// the service's clients do. Linux gives such a socket a port of another half
// of the range than a socket bound to port 0, like the flood's; the service
// keeps each flood port it closed in TIME_WAIT for a minute, and a new
// connection from such a port may wait a second for a retransmitted SYN.
int clientSocket();

// `count` GET /mon, each on a new connection from a socket `makeSocket`
// gives (non-blocking, unconnected), to the server with Host set to its
// address; each is answered in whole with 200 within `limit` or counts as
// unanswered.
struct TimedGets {
    std::vector<double> answeredMs;  // sorted
    int unanswered = 0;
    // What happened to each unanswered one, for the test's output.
    std::vector<std::string> failures;

    double slowestMs() const { return answeredMs.empty() ? 1e9 : answeredMs.back(); }
    // One line for the test's output: how many, median and slowest.
    std::string summary() const;
};
TimedGets timeGets(int count, const std::function<int()>& makeSocket, const std::string& server, uint16_t port,
                   std::chrono::milliseconds limit);
