/*
 * Renders each audience's body at its first request and keeps it for this object's life.
 */
#include "service/renderedanswer.h"

#include "qel/appguard.h"

namespace tarvello {

RenderedAnswer::RenderedAnswer(Render render) : fRender(std::move(render)) {}

std::shared_ptr<const std::string> RenderedAnswer::body(Audience audience) const
{
    const std::lock_guard<std::mutex> lock(fLock);
    std::shared_ptr<const std::string>& body = fBodies[static_cast<int>(audience)];
    if (!body)
        body = std::make_shared<const std::string>(fRender(audience));
    return body;
}

}  // namespace tarvello
