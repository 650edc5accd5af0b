#include "qel/net/restserver.h"

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/string.h"

namespace qel {

namespace {

// The parts between slashes, empty ones kept. Every request tries the routes
// in turn, so this splits the bytes as they are: a '/' byte never lies
// inside a UTF-8 sequence.
std::vector<std::string> pathSegments(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', begin)) {
        parts.push_back(path.substr(begin, slash - begin));
        begin = slash + 1;
    }
    parts.push_back(path.substr(begin));
    return parts;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A path segment as its sender meant it: clients encode reserved characters
// of a name (a '/', a '%', a blank) as %XX. False for an escape that is not
// two hexadecimal digits, or one that means a NUL, which no name holds.
bool percentDecoded(const std::string& segment, std::string& decoded)
{
    decoded.clear();
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            decoded += segment[i];
            continue;
        }
        const int high = i + 2 < segment.size() ? hexDigit(segment[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(segment[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace

RestServerHandlerData::RestServerHandlerData(HttpServerMethod method, const char* uri,
                                             const RestServerRouteHandler& handler)
    : handler(handler), method(method), uri(uri ? uri : "")
{
}

RestServerHandlerData::~RestServerHandlerData() = default;

RestServerHandlerData& RestServerHandlerData::operator=(const RestServerHandlerData& other)
{
    handler = other.handler;
    method = other.method;
    uri = other.uri;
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
        RestServerRouteHandler route = getHandler(request.method(), request.uri(), params);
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
    for (const RestServerHandlerData& route : fRoutes) {
        if ((route.method == method || route.method == HTTP_METHOD_NONE) && matchUri(route.uri, uri, params))
            return route.handler;
    }
    throw NotFoundException("Handler for method: " + HttpServerRequest::httpMethodToStr(method) + " and URI: \"" + uri +
                                "\" not found.",
                            -302);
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
    const std::vector<std::string> patternParts = pathSegments(pattern);
    const std::vector<std::string> uriParts = pathSegments(uri);
    if (patternParts.size() != uriParts.size())
        return false;
    // The segments are split first and decoded then, so an encoded '/' stays
    // inside its segment.
    std::string segment;
    for (std::size_t i = 0; i < patternParts.size(); ++i) {
        const std::string& part = patternParts[i];
        if (!percentDecoded(uriParts[i], segment))
            return false;
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}')
            params[part.substr(1, part.size() - 2)] = segment;
        else if (part != segment)
            return false;
    }
    return true;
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
