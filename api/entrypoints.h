#pragma once

#include <string>

// The C interface's functions are declared in api/tavapi.h; this is the one
// seam beside them.
namespace tarvello::api {

// Start() on the libraries and configuration of the given install directory
// (with a trailing delimiter); Start() itself takes the configured one.
void* startFrom(const std::string& installDirectory) noexcept;

}  // namespace tarvello::api
