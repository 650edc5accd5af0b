/*
 * Builds REST answers. toString prefers a body rendered ahead of time over serialising the
 * document. error fills the document with a one-key object, and rendered leaves the document and
 * the headers empty, with status 200.
 */
#include "qel/net/httpjsonresponse.h"

#include "qel/appguard.h"

namespace qel {

HttpJsonResponse::HttpJsonResponse() = default;
HttpJsonResponse::HttpJsonResponse(const HttpJsonResponse& other) = default;
HttpJsonResponse::~HttpJsonResponse() = default;
HttpJsonResponse& HttpJsonResponse::operator=(const HttpJsonResponse& other) = default;

std::string HttpJsonResponse::toString() const
{
    // A rendered body wins even if the document was also filled.
    return fRenderedBody ? *fRenderedBody : document.toJson(false);
}

HttpJsonResponse HttpJsonResponse::error(int status, const std::string& text)
{
    HttpJsonResponse answer;
    JsonObject body;
    body.setValue("error", JsonValue(text));
    answer.document.setObject(body);
    answer.status = status;
    return answer;
}

HttpJsonResponse HttpJsonResponse::rendered(std::shared_ptr<const std::string> body)
{
    HttpJsonResponse answer;
    answer.fRenderedBody = std::move(body);
    return answer;
}

}  // namespace qel
