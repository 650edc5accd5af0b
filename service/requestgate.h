#pragma once

#include <string>
#include <vector>

#include "qel/net/httpmessage.h"

namespace tarvello {

// Why a request is turned away before any route or static file sees it.
struct Refusal {
    Refusal() = default;
    Refusal(int status, std::string error, std::string cause = std::string())
        : status(status), error(std::move(error)), cause(std::move(cause))
    {
    }

    int status = 0;  // 0: the request may go on
    std::string error;
    // Why, for a client that explains it in its own words; empty where the
    // status says enough.
    std::string cause;

    explicit operator bool() const { return status != 0; }
};

// The rules every request passes before a handler runs. Only an
// administrator of this computer may change anything (see Administrators),
// and a browser on this computer is a peer of this computer that any web
// page can drive, so:
// - a write (any method but GET and HEAD) from a peer that is not this
//   computer is refused; this computer is loopback and every address the
//   kernel takes as its own when the request arrives
//   (qel::ComputerAddresses);
// - a request from this computer whose Host is not one of its names is
//   refused (DNS rebinding: a foreign name that resolves to one of its
//   addresses);
// - OPTIONS is refused: no cross-origin pre-flight is ever granted;
// - a write on a connection whose owner the server did not judge an
//   administrator's is refused with the cause ADMIN_CAUSE: the owner is
//   another user, or was not shown, and is never guessed;
// - a write whose Origin (else Referer) is another origin than
//   "http://" + Host is refused;
// - a write with a body must be "application/json", which a page of another
//   origin cannot send without the pre-flight above.
// Host names are compared with literals, never resolved.
class RequestGate {
public:
    // `ownNames`: this computer's host name (gethostname) and the address
    // the service lists for itself, besides the loopback names every
    // computer has and the addresses of its own (never an unspecified,
    // broadcast or multicast one).
    explicit RequestGate(std::vector<std::string> ownNames);

    static constexpr const char* ADMIN_CAUSE = "admin";

    Refusal check(const qel::HttpServerRequest& request) const;

    // Whether a request of that method changes anything: every method but
    // GET and HEAD.
    static bool changes(qel::HttpServerMethod method);

    // Whether a Host header value names this computer: "localhost", one of
    // its addresses (IPv6 in brackets) or one of the own names, without
    // case, each with or without a port.
    bool isOwnHost(const std::string& hostHeader) const;

    // The origin ("scheme://host[:port]") of an absolute URL, lower-cased;
    // empty when the text is none.
    static std::string originOf(const std::string& url);
    // "application/json" with or without parameters, without case.
    static bool isJsonContentType(const std::string& contentType);

private:
    std::vector<std::string> fOwnNames;
};

}  // namespace tarvello
