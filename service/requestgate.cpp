#include "service/requestgate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "qel/appguard.h"
#include "qel/net/computeraddresses.h"
#include "qel/string.h"
#include "service/administrators.h"

namespace tarvello {

namespace {

constexpr const char* OWN_SCHEME = "http://";
constexpr const char* JSON_TYPE = "application/json";
constexpr unsigned long MAX_PORT = 65535;

// Every value of the header of that name, trimmed, empty ones included.
std::vector<std::string> headerValues(const qel::HttpServerRequest& request, const char* name)
{
    std::vector<std::string> values = request.headerValues(name);
    for (std::string& value : values)
        value = qel::String::trim(value);
    return values;
}

bool isPort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        }))
        return false;
    return std::stoul(text) <= MAX_PORT;
}

// The name part of a Host value ("name", "name:port", "[v6]", "[v6]:port"),
// brackets kept; empty when the value has another form.
std::string hostName(const std::string& value)
{
    std::string::size_type nameEnd = value.size();
    if (!value.empty() && value.front() == '[') {
        nameEnd = value.find(']');
        if (nameEnd == std::string::npos)
            return std::string();
        ++nameEnd;
    } else if (value.find(':') != std::string::npos) {
        nameEnd = value.find(':');
    }
    if (nameEnd < value.size() && (value[nameEnd] != ':' || !isPort(value.substr(nameEnd + 1))))
        return std::string();
    return value.substr(0, nameEnd);
}

// An IPv4 address as written, or an IPv6 one in brackets, of this computer.
bool isOwnAddressLiteral(const std::string& name)
{
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return qel::ComputerAddresses::ofThisComputer().has(name);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return qel::ComputerAddresses::ofThisComputer().has(name.substr(1, name.size() - 2));
    return false;
}

// Who may write, and whose connection this is, in the words of a refusal.
std::string notAnAdministrator(const std::optional<uid_t>& owner)
{
    return std::string("Only root, the service's user and members of the group ") + Administrators::GROUP +
           " may change settings or give commands; " +
           (owner ? "this connection belongs to user " + std::to_string(*owner) + "."
                  : "the owner of this connection is not shown.");
}

}  // namespace

bool RequestGate::changes(qel::HttpServerMethod method)
{
    return method != qel::HTTP_METHOD_GET && method != qel::HTTP_METHOD_HEAD;
}

RequestGate::RequestGate(std::vector<std::string> ownNames) : fOwnNames(std::move(ownNames))
{
    for (std::string& name : fOwnNames)
        name = qel::String::toLower(name);
}

bool RequestGate::isOwnHost(const std::string& hostHeader) const
{
    const std::string name = qel::String::toLower(hostName(hostHeader));
    if (name.empty())
        return false;
    // Names are compared first: an address literal asks the kernel.
    // An IPv6 address the service lists for itself is written in brackets.
    return name == "localhost" ||
           std::any_of(fOwnNames.begin(), fOwnNames.end(),
                       [&](const std::string& own) { return !own.empty() && (name == own || name == "[" + own + "]"); }) ||
           isOwnAddressLiteral(name);
}

std::string RequestGate::originOf(const std::string& url)
{
    const std::string::size_type scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return std::string();
    const std::string::size_type end = url.find_first_of("/?#", scheme + 3);
    const std::string origin = url.substr(0, end);
    return origin.size() > scheme + 3 ? qel::String::toLower(origin) : std::string();
}

bool RequestGate::isJsonContentType(const std::string& contentType)
{
    const std::string mediaType = qel::String::trim(contentType.substr(0, contentType.find(';')));
    return qel::String::toLower(mediaType) == JSON_TYPE;
}

Refusal RequestGate::check(const qel::HttpServerRequest& request) const
{
    const qel::HttpServerMethod method = request.method();
    const std::vector<std::string> hosts = headerValues(request, "host");
    const bool ownHost = hosts.empty() || (hosts.size() == 1 && isOwnHost(hosts.front()));
    // A read under one of this computer's names passes whoever sends it, so
    // the kernel is asked about the peer only when the answer depends on it.
    if (!changes(method) && ownHost)
        return {};
    if (!qel::ComputerAddresses::ofThisComputer().has(request.remoteIp())) {
        // Other computers read under whatever name they know this one by.
        if (!changes(method))
            return {};
        return {403, "Command not allowed from a remote computer."};
    }

    if (!ownHost)
        return {403, "Host not allowed."};
    if (method == qel::HTTP_METHOD_OPTIONS)
        return {405, "Method not allowed."};
    if (!changes(method))
        return {};
    if (!request.ownerMayAdminister())
        return {403, notAnAdministrator(request.peer().owner), ADMIN_CAUSE};

    // A browser names the page that sends a write in Origin, or failing
    // that in Referer; "null" (an opaque origin) is never this service.
    std::vector<std::string> sources = headerValues(request, "origin");
    if (sources.empty())
        sources = headerValues(request, "referer");
    const std::string ownOrigin = hosts.empty() ? std::string() : qel::String::toLower(OWN_SCHEME + hosts.front());
    for (const std::string& source : sources) {
        if (ownOrigin.empty() || originOf(source) != ownOrigin)
            return {403, "Command not allowed from another web page."};
    }

    if (!request.body().empty()) {
        const std::vector<std::string> types = headerValues(request, "content-type");
        if (types.size() != 1 || !isJsonContentType(types.front()))
            return {415, "Content-Type must be application/json."};
    }
    return {};
}

}  // namespace tarvello
