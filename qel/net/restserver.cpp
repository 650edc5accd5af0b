#include "qel/net/restserver.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/string.h"

namespace qel {

namespace {

// The parts between slashes, empty ones kept, as views into the path. This
// splits the bytes as they are: a '/' byte never lies inside a UTF-8
// sequence.
std::vector<std::string_view> pathSegments(std::string_view path)
{
    std::vector<std::string_view> parts;
    // Sized once: a path is split for every request.
    parts.reserve(static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1);
    std::size_t begin = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', begin)) {
        parts.push_back(path.substr(begin, slash - begin));
        begin = slash + 1;
    }
    parts.push_back(path.substr(begin));
    return parts;
}

std::vector<std::string> ownedSegments(const std::string& path)
{
    const std::vector<std::string_view> views = pathSegments(path);
    return {views.begin(), views.end()};
}

// A path segment as its sender meant it: clients encode reserved characters
// of a name (a '/', a '%', a blank) as %XX. False for an escape that is not
// two hexadecimal digits, or one that means a NUL, which no name holds.
bool percentDecoded(std::string_view segment, std::string& decoded)
{
    return urlDecode(std::string(segment), false, decoded) && decoded.find('\0') == std::string::npos;
}

// Whether a URI of `uriCount` segments fits the split pattern (not empty),
// its placeholders' values going into params. `segment(i)` gives the URI's
// i-th segment decoded, or null when it cannot be decoded, which fails the
// match there.
template <class Segment>
bool matchParts(const std::vector<std::string>& patternParts, std::size_t uriCount, Segment segment,
                std::map<std::string, std::string>& params)
{
    params.clear();
    if (patternParts.size() != uriCount)
        return false;
    for (std::size_t i = 0; i < patternParts.size(); ++i) {
        const std::string* value = segment(i);
        if (!value)
            return false;
        const std::string& part = patternParts[i];
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}')
            params[part.substr(1, part.size() - 2)] = *value;
        else if (part != *value)
            return false;
    }
    return true;
}

// A request's URI split at "/" and each segment decoded, once for all the
// routes it is tried against. The segments are split first and decoded then,
// so an encoded '/' stays inside its segment.
class RequestPath {
public:
    explicit RequestPath(const std::string& uri) : fEmpty(uri.empty())
    {
        const std::vector<std::string_view> parts = pathSegments(uri);
        fSegments.reserve(parts.size());
        for (std::string_view part : parts) {
            std::string segment;
            fSegments.push_back(percentDecoded(part, segment) ? std::optional<std::string>(std::move(segment))
                                                              : std::nullopt);
        }
    }

    // Whether the route's pattern fits the path, its placeholders' values
    // going into params.
    bool fits(const RestServerHandlerData& route, std::map<std::string, std::string>& params) const
    {
        if (route.uri.empty()) {
            params.clear();
            return true;
        }
        const auto segment = [&](std::size_t i) { return fSegments[i] ? &*fSegments[i] : nullptr; };
        return !fEmpty && matchParts(route.parts, fSegments.size(), segment, params);
    }

private:
    bool fEmpty;
    std::vector<std::optional<std::string>> fSegments;
};

// Whether a route of that method takes a request of this one: its own, any
// method for a route of method 0, and HEAD for a GET route, since a HEAD
// answer is the GET answer without its body.
bool takes(HttpServerMethod routeMethod, HttpServerMethod requestMethod)
{
    return routeMethod == requestMethod || routeMethod == HTTP_METHOD_NONE ||
           (routeMethod == HTTP_METHOD_GET && requestMethod == HTTP_METHOD_HEAD);
}

// The order of the methods in an Allow header.
constexpr HttpServerMethod ALLOW_ORDER[] = {HTTP_METHOD_GET,     HTTP_METHOD_HEAD,    HTTP_METHOD_POST,
                                            HTTP_METHOD_PUT,     HTTP_METHOD_DELETE,  HTTP_METHOD_CONNECT,
                                            HTTP_METHOD_OPTIONS, HTTP_METHOD_TRACE,   HTTP_METHOD_PATCH};

}  // namespace

RestServerHandlerData::RestServerHandlerData(HttpServerMethod method, const char* uri,
                                             const RestServerRouteHandler& handler)
    : handler(handler), method(method), uri(uri ? uri : ""), parts(ownedSegments(this->uri))
{
}

RestServerHandlerData::~RestServerHandlerData() = default;

RestServerHandlerData& RestServerHandlerData::operator=(const RestServerHandlerData& other)
{
    handler = other.handler;
    method = other.method;
    uri = other.uri;
    parts = other.parts;
    return *this;
}

RestServer::RestServer() { setServerName("QelRestServer/1.0"); }

// Stopped first, so no request reaches a route table being destroyed.
RestServer::~RestServer() { stop(); }

void RestServer::handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response)
{
    if (event != HTTP_EVENT_REQUEST)
        return;
    std::map<std::string, std::string> params;
    try {
        RestServerRouteHandler route = nullptr;
        try {
            route = getHandler(request.method(), request.uri(), params);
        } catch (const NotFoundException&) {
            // A path that routes take, with a method none of them takes, is
            // told which methods it has; any other is left to the files.
            const std::vector<HttpServerMethod> allowed = routeMethods(request.uri());
            if (allowed.empty())
                throw;
            methodNotAllowed(request, allowed, response);
            return;
        }
        (this->*route)(request, params, response);
    } catch (...) {
        // What the handler wrote stays; the static files answer only a
        // request that has no answer yet.
        if (!response.hasWritten())
            defaultHandler(request, params, response);
    }
}

RestServerRouteHandler RestServer::getHandler(const HttpServerMethod& method, const std::string& uri,
                                              std::map<std::string, std::string>& params) const
{
    const RequestPath path(uri);
    for (const RestServerHandlerData& route : fRoutes) {
        if (takes(route.method, method) && path.fits(route, params))
            return route.handler;
    }
    throw NotFoundException("Handler for method: " + HttpServerRequest::httpMethodToStr(method) + " and URI: \"" + uri +
                                "\" not found.",
                            -302);
}

std::vector<HttpServerMethod> RestServer::routeMethods(const std::string& uri) const
{
    const RequestPath path(uri);
    std::vector<HttpServerMethod> taken;
    std::map<std::string, std::string> params;
    for (const RestServerHandlerData& route : fRoutes) {
        if (route.method != HTTP_METHOD_NONE && path.fits(route, params))
            taken.push_back(route.method);
    }
    std::vector<HttpServerMethod> allowed;
    for (const HttpServerMethod method : ALLOW_ORDER) {
        if (std::any_of(taken.begin(), taken.end(), [&](HttpServerMethod route) { return takes(route, method); }))
            allowed.push_back(method);
    }
    return allowed;
}

void RestServer::methodNotAllowed(HttpServerRequest&, const std::vector<HttpServerMethod>& allowed,
                                  HttpServerResponse& response)
{
    const std::vector<HttpServerHeader> headers{{"Allow", httpMethodList(allowed)}};
    response.sendData("Method Not Allowed", 405, "text/plain", &headers);
}

void RestServer::defaultHandler(HttpServerRequest&, std::map<std::string, std::string>&, HttpServerResponse& response)
{
    try {
        response.serveDirectory();
    } catch (...) {
        // Nothing more can answer this request.
    }
}

bool RestServer::matchUri(const std::string& pattern, const std::string& uri,
                          std::map<std::string, std::string>& params) const
{
    params.clear();
    if (pattern.empty())
        return true;
    if (uri.empty())
        return false;
    const std::vector<std::string_view> uriParts = pathSegments(uri);
    std::string decoded;
    return matchParts(ownedSegments(pattern), uriParts.size(), [&](std::size_t i) {
        return percentDecoded(uriParts[i], decoded) ? &decoded : nullptr;
    }, params);
}

void RestServer::setHandler(HttpServerMethod method, const char* uri, const RestServerRouteHandler& handler)
{
    RestServerHandlerData route(method, uri, handler);
    for (auto it = fRoutes.begin(); it != fRoutes.end(); ++it) {
        if (it->uri == route.uri && (it->method == method || it->method == HTTP_METHOD_NONE)) {
            fRoutes.erase(it);
            break;
        }
    }
    fRoutes.push_back(route);
}

void RestServer::setHandler(HttpServerMethod method, const std::string& uri, const RestServerRouteHandler& handler)
{
    setHandler(method, uri.c_str(), handler);
}

void RestServer::clearHandlers() { fRoutes.clear(); }

}  // namespace qel
