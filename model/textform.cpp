/*
 * Joins items with the separator only between neighbours: no items give the empty text, and one
 * item comes back unchanged.
 */
#include "model/textform.h"

#include "qel/appguard.h"

namespace tarvello {

std::string joinItems(const std::vector<std::string>& items, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

}  // namespace tarvello
