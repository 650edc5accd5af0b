#pragma once

#include <string>

#include "qel/json.h"

namespace qel {

// The answer of a REST resource: a JSON document, empty when the answer has
// no body, and the HTTP status, 200 until set.
class HttpJsonResponse : public Object {
public:
    HttpJsonResponse();
    HttpJsonResponse(const HttpJsonResponse& other);
    ~HttpJsonResponse() override;

    HttpJsonResponse& operator=(const HttpJsonResponse& other);
    // The document as compact JSON; the empty text for an empty answer.
    std::string toString() const override;

    // An answer of that status whose body is {"error": text}.
    static HttpJsonResponse error(int status, const std::string& text);

    JsonDocument document;
    int status = 200;
};

}  // namespace qel
