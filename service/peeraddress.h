#pragma once

#include <string>

namespace tarvello {

// Whether a peer's address text is a loopback address of this computer:
// 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6. A text that is no
// address at all (an empty one included) is not.
bool isLoopbackAddress(const std::string& address);

}  // namespace tarvello
