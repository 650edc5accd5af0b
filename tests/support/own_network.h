#pragma once

// Tests of the socket-table reads (the owner look without socket
// diagnostics) read the table of their network namespace within a bound.
// The machine's table holds every socket of the tests that run beside
// them, tens of thousands while some flood their services, and can take
// longer to read than that bound. Asked by TAV_OWN_NETWORK=1, a test
// process run as root moves into a network namespace of its own (loopback
// up) before it starts anything: its table then holds its own sockets
// alone, and its children share it. Not root, or refused a namespace, the
// process stays where it is and says so. The variable is cleared, so that a
// copy of the program started as a child stays in its parent's network.
void enterOwnNetworkIfAsked();
