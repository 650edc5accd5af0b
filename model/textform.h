#pragma once

#include <string>
#include <vector>

namespace tarvello {

// The items of a record's text form joined by a separator, none at the end.
std::string joinItems(const std::vector<std::string>& items, const std::string& separator);

}  // namespace tarvello
