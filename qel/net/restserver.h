#pragma once

#include <map>
#include <string>
#include <vector>

#include "qel/net/httpserver.h"

namespace qel {

class RestServer;

// A route's handler: a member function of the server, or of a class derived
// from it converted with static_cast. It gets the values of the pattern's
// placeholders by name.
using RestServerRouteHandler = void (RestServer::*)(HttpServerRequest& request,
                                                    std::map<std::string, std::string>& params,
                                                    HttpServerResponse& response);

// One route: a method (0 takes any), a URI pattern and its handler.
class RestServerHandlerData : public Object {
public:
    RestServerHandlerData() = default;
    RestServerHandlerData(const RestServerHandlerData&) = default;
    RestServerHandlerData(HttpServerMethod method, const char* uri, const RestServerRouteHandler& handler);
    ~RestServerHandlerData() override;

    virtual RestServerHandlerData& operator=(const RestServerHandlerData& other);

    RestServerRouteHandler handler = nullptr;
    HttpServerMethod method = HTTP_METHOD_NONE;
    std::string uri;
    // The pattern split at "/", once for every request that tries the route.
    std::vector<std::string> parts;
};

// The HTTP server with an ordered route table. A request goes to the first
// route, in registration order, whose method and pattern match; a GET route
// also takes HEAD, whose answer leaves out the body. Patterns are split at
// "/" and a part "{name}" takes any URI part, the empty one included, while
// other parts must be equal byte for byte; URI parts are percent-decoded
// after the split. A request whose path routes take, none of them with its
// method, is answered 405 with the path's methods (methodNotAllowed).
// Requests whose path no route takes, and those whose handler fails before
// writing, are answered from the static files. Routes are registered before
// the server starts. A class derived from it stops the server in its own
// destructor, so that no event reaches it while it is taken apart.
class RestServer : public HttpServer {
public:
    RestServer();
    ~RestServer() override;

    void handler(HttpServerRequest& request, HttpServerEvent event, HttpServerResponse& response) override;
    // The first matching route's handler, with params filled; NotFoundException
    // when none matches.
    virtual RestServerRouteHandler getHandler(const HttpServerMethod& method, const std::string& uri,
                                              std::map<std::string, std::string>& params) const;
    virtual void defaultHandler(HttpServerRequest& request, std::map<std::string, std::string>& params,
                                HttpServerResponse& response);
    // Answers a request whose method no route of its path takes: 405, the
    // path's methods in Allow, a plain-text body.
    virtual void methodNotAllowed(HttpServerRequest& request, const std::vector<HttpServerMethod>& allowed,
                                  HttpServerResponse& response);
    // The methods the routes whose pattern fits the URI take, each once, in
    // the order GET, HEAD, POST, PUT, DELETE and the rest; HEAD comes with
    // GET. Empty when no route fits the URI; a route that takes any method
    // adds none, since no method is refused there.
    std::vector<HttpServerMethod> routeMethods(const std::string& uri) const;
    virtual bool matchUri(const std::string& pattern, const std::string& uri,
                          std::map<std::string, std::string>& params) const;
    // Appends a route; an earlier one of the same pattern with this method
    // (or with any method) is taken out first.
    virtual void setHandler(HttpServerMethod method, const char* uri, const RestServerRouteHandler& handler);
    virtual void setHandler(HttpServerMethod method, const std::string& uri, const RestServerRouteHandler& handler);
    virtual void clearHandlers();

private:
    std::vector<RestServerHandlerData> fRoutes;
};

}  // namespace qel
