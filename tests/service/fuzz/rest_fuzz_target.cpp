// Fuzz entry point of the REST interface: one input is one request, handed
// to the route table and the resources as the HTTP layer would hand it over,
// against the fake service with a filled data cache. Any answer that breaks
// the interface's rules ends the run.
//
// Input: the method, the path (with an optional query) and the peer's
// address on the first three lines; everything after them is the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fake_webserver.h"
#include "qel/exception.h"
#include "qel/net/computeraddresses.h"

namespace {

const char* const SECRET = "fuzz-secret";
const char* const ROOT_COMMAND = "fuzz-root-command";

CapturingWebServer& server()
{
    static CapturingWebServer* instance = [] {
        auto* created = new CapturingWebServer();
        created->setOwnIp("198.51.100.7");
        fillCache(*created, "198.51.100.7");
        created->mail.password = SECRET;
        created->shut.cliRun = ROOT_COMMAND;
        return created;
    }();
    return *instance;
}

std::string nextLine(const std::string& input, std::size_t& at)
{
    const std::size_t end = input.find('\n', at);
    const std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() : end + 1;
    return line;
}

[[noreturn]] void broken(const std::string& rule, const std::string& method, const std::string& path,
                         const std::string& peer, const Dispatched& result)
{
    std::fprintf(stderr, "REST rule broken: %s\n  %s %s from <%s>\n  status %d: %s\n", rule.c_str(), method.c_str(),
                 path.c_str(), peer.c_str(), result.answer.status, result.answer.toString().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    const std::string method = nextLine(input, at);
    const std::string path = nextLine(input, at);
    const std::string peer = nextLine(input, at);
    const std::string body = input.substr(at);

    CapturingWebServer& rest = server();
    rest.clearCalls();
    const Dispatched result = dispatch(rest, method, path, body, peer);

    const qel::HttpServerMethod kind = qel::HttpServerRequest::httpMethodFromStr(method);
    const bool reads = kind == qel::HTTP_METHOD_GET || kind == qel::HTTP_METHOD_HEAD;
    const bool local = qel::ComputerAddresses::ofThisComputer().has(peer);
    std::map<std::string, std::string> params;
    bool routed = true;
    try {
        rest.getHandler(kind, path.substr(0, path.find('?')), params);
    } catch (const qel::Exception&) {
        routed = false;
    }

    if (!reads && !local) {
        if (!result.answered || result.answer.status != 403)
            broken("a remote peer's write is refused", method, path, peer, result);
        if (!rest.calls().empty())
            broken("a refused write reaches no service operation", method, path, peer, result);
        return 0;
    }
    if (kind == qel::HTTP_METHOD_OPTIONS) {
        if (!result.answered || result.answer.status != 405 || !rest.calls().empty())
            broken("no pre-flight is granted", method, path, peer, result);
        return 0;
    }
    // A path that routes take, with a method none of them takes, is told
    // the path's methods.
    const std::vector<qel::HttpServerMethod> allowed = rest.routeMethods(path.substr(0, path.find('?')));
    const bool refusedMethod = !routed && !allowed.empty();
    if (result.answered != (routed || refusedMethod))
        broken("requests to a route's path are answered here, the others by the static files", method, path, peer,
               result);
    if (!result.answered)
        return 0;
    const int status = result.answer.status;
    if (refusedMethod && (status != 405 || result.answer.headers.size() != 1 ||
                          result.answer.headers.front().value() != qel::httpMethodList(allowed)))
        broken("a method its path does not take answers 405 with the path's methods", method, path, peer, result);
    if (status != 200 && status != 204 && status != 400 && status != 404 && !refusedMethod)
        broken("a working service answers 200, 204, 400 or 404", method, path, peer, result);
    if (status == 204 && kind != qel::HTTP_METHOD_DELETE)
        broken("only removals answer 204", method, path, peer, result);
    if (!result.answer.document.isNull() && !result.answer.document.isObject())
        broken("an answer is empty or one JSON object", method, path, peer, result);
    const qel::JsonObject answer = result.answer.document.object();
    if (status >= 400 && !answer.value("error").isString())
        broken("an error answer names its error", method, path, peer, result);
    if (!local && answer.value("password").toString() == SECRET)
        broken("the mail password stays on this computer", method, path, peer, result);
    if (!local && result.answer.toString().find(ROOT_COMMAND) != std::string::npos)
        broken("the command run as root stays on this computer", method, path, peer, result);
    return 0;
}
