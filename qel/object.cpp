/*
 * Default printed form of Object: the run-time type name, "@" and the address. toStr() goes
 * through the virtual toString(), so an override changes both.
 */
#include "qel/object.h"

#include <sstream>

namespace qel {

Object::~Object() = default;

std::string Object::toString() const
{
    std::ostringstream text;
    text << encodedTypeName(typeid(*this)) << '@' << static_cast<const void*>(this);
    return text.str();
}

std::string Object::toStr() const
{
    return toString();
}

std::string encodedTypeName(const std::type_info& type)
{
    const char* name = type.name();
    return name[0] == '*' ? name + 1 : name;
}

}  // namespace qel
