#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/localsecrets.h"

namespace tarvello {

// The body of a GET answer of the data cache, rendered once per change of its
// data: at the first read that wants it for its audience, never per request.
// One object serves every host key that names this computer, and the body
// goes to the HTTP library shared, so an answer still on its way keeps its
// bytes when the next refresh replaces the object.
class RenderedAnswer {
public:
    using Render = std::function<std::string(Audience)>;

    // `render` must be safe to call on any thread, for as long as this lives.
    explicit RenderedAnswer(Render render);
    RenderedAnswer(const RenderedAnswer&) = delete;
    RenderedAnswer& operator=(const RenderedAnswer&) = delete;

    std::shared_ptr<const std::string> body(Audience audience) const;

private:
    const Render fRender;
    mutable std::mutex fLock;
    // By audience, in the order of its values.
    mutable std::shared_ptr<const std::string> fBodies[AUDIENCES];
};

}  // namespace tarvello
