#pragma once

#include <string>
#include <typeinfo>

namespace qel {

// Root of the library's and the data model's classes: a virtual destructor and
// two printed forms. Records override toString(); a record prints a member
// record through that member's toStr().
class Object {
public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object();

    // Default form: the encoded class name, "@" and the object's address.
    virtual std::string toString() const;
    virtual std::string toStr() const;
};

// The encoded run-time type name of a class without the "*" that marks classes
// private to a source unit.
std::string encodedTypeName(const std::type_info& type);

}  // namespace qel
