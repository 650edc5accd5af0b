#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qel/json.h"
#include "qel/net/httpmessage.h"

namespace qel {

// The answer of a REST resource: a JSON document, empty when the answer has
// no body, the HTTP status, 200 until set, and any header lines of its own.
// An answer served often from data that changes seldom may instead carry its
// body already rendered.
class HttpJsonResponse : public Object {
public:
    HttpJsonResponse();
    HttpJsonResponse(const HttpJsonResponse& other);
    ~HttpJsonResponse() override;

    HttpJsonResponse& operator=(const HttpJsonResponse& other);
    // The rendered body when the answer has one; otherwise the document as
    // compact JSON, the empty text for an empty answer.
    std::string toString() const override;

    // An answer of that status whose body is {"error": text}.
    static HttpJsonResponse error(int status, const std::string& text);
    // An answer of status 200 whose body is the compact JSON text rendered
    // ahead of the request, shared with whoever keeps it; its document stays
    // empty.
    static HttpJsonResponse rendered(std::shared_ptr<const std::string> body);
    // The body rendered ahead, or null.
    const std::shared_ptr<const std::string>& renderedBody() const { return fRenderedBody; }

    JsonDocument document;
    int status = 200;
    // Header lines that go with the answer besides its content type.
    std::vector<HttpServerHeader> headers;

private:
    std::shared_ptr<const std::string> fRenderedBody;
};

}  // namespace qel
