#pragma once

#include <string>

namespace tarvello::clientlib {

// What a route's request carries besides its path.
enum class RequestBody {
    None,
    // The entry point's fields, or its record's JSON form, as one object.
    Fields,
    // The same with "confirm": 1, which the service wants before it acts on
    // a device.
    Confirmed,
};

// One route of the service's REST interface, as an entry point uses it. The
// path is a pattern whose placeholders buildPath() fills: {pc} is left out, or
// becomes "/computer/" and a computer's address for the per-computer form of
// the route (a pattern without {pc} has none); {id}, {family} and {model}.
// Reads (GET) answer a JSON object, writes answer empty.
struct Route {
    const char* entry;
    const char* method;
    const char* path;
    RequestBody body;
};

// The route of an entry point of the client library; throws
// qel::NotFoundException for a name without one.
const Route& routeFor(const char* entry);

// The values for a route's placeholders. A null or empty computer names none.
struct RouteValues {
    const char* computer = nullptr;
    const char* id = nullptr;
    int family = 0;
    int model = 0;
};

// The route's path with every value percent-encoded as one path segment.
// Throws qel::InvalidArgumentException for a computer given to a route
// without per-computer form, and for an id or computer address that cannot be
// a segment of its own: missing, empty, "." or "..".
std::string buildPath(const Route& route, const RouteValues& values);

// Every byte but the unreserved letters, digits and "-._~" as "%XX".
std::string encodeSegment(const std::string& text);

}  // namespace tarvello::clientlib
