#pragma once

#include <string>
#include <vector>

#include "qel/net/httpconfig.h"
#include "qel/net/httpmessage.h"

namespace qel {

class HttpConnection;

// The static file server: answers GET and HEAD requests from the document
// root of the serving options. The path is URL-decoded, resolved with every
// symbolic link and must stay inside the resolved root, so neither "..",
// encoded dots or slashes nor a link leads out; only regular files are sent,
// with a content type from their extension. Without a root nothing is
// served. A directory is answered by its first index file, and listed only
// when the options set the listing on. The options' extra header lines go
// with every answer.
class StaticFiles {
public:
    explicit StaticFiles(const HttpServeOptions& options);

    void answer(const HttpMessage& request, HttpConnection& connection) const;
    // The methods it answers; any other is answered 405 with these in Allow.
    static std::vector<HttpServerMethod> methods() { return {HTTP_METHOD_GET, HTTP_METHOD_HEAD}; }

    // The file at the path as a whole answer: 200 with the content type and
    // the header lines, or 404 when it is not a regular file that opens.
    static void sendFile(HttpConnection& connection, const std::string& path, const std::string& contentType,
                         const std::vector<HttpServerHeader>& headers);
    // "Name: value" lines separated by line ends, as the options and
    // sendFile take them; lines without a name are left out.
    static std::vector<HttpServerHeader> headerLines(const std::string& text);

private:
    std::string option(HttpServeOptions::Option option) const;
    std::string contentType(const std::string& path) const;
    void answerDirectory(const HttpMessage& request, const std::string& root, const std::string& directory,
                         HttpConnection& connection, const std::vector<HttpServerHeader>& headers) const;

    const HttpServeOptions& fOptions;
};

}  // namespace qel
