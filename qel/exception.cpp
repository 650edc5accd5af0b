/*
 * Defines the Exception root and, by expanding the family macro, each subclass's constructor,
 * display name, class name, clone and rethrow. Copying clones the nested cause, so every exception
 * owns its own chain of causes and deletes it. rethrow throws a copy of the class that defines it.
 */
#include "qel/exception.h"

#include <typeinfo>

#include "qel/appguard.h"

namespace qel {

Exception::Exception(const std::string& message, int code) : fMessage(message), fCode(code) {}

// Clones the nested cause instead of sharing the pointer, so the two destructors never delete the
// same object.
Exception::Exception(const Exception& other)
    : std::exception(other),
      Object(other),
      fMessage(other.fMessage),
      fNested(other.fNested ? other.fNested->clone() : nullptr),
      fCode(other.fCode)
{
}

Exception& Exception::operator=(const Exception& other)
{
    if (this != &other) {
        // The clone is made before the old cause is deleted, so an exception thrown by clone
        // leaves this object unchanged.
        Exception* nested = other.fNested ? other.fNested->clone() : nullptr;
        delete fNested;
        fNested = nested;
        fMessage = other.fMessage;
        fCode = other.fCode;
    }
    return *this;
}

Exception::~Exception()
{
    delete fNested;
}

// Display names are function-local statics defined in this unit only, so
// what() stays valid for as long as the exception (and the library) lives.
const char* Exception::what() const noexcept
{
    return getName().c_str();
}

const std::string& Exception::getName() const
{
    static const std::string name("Exception");
    return name;
}

std::string Exception::getClassName() const
{
    // Exception is polymorphic, so typeid(*this) names the most derived type, even for a subclass
    // without its own override.
    return encodedTypeName(typeid(*this));
}

Exception* Exception::clone() const
{
    return new Exception(*this);
}

void Exception::rethrow() const
{
    // Throws a copy rather than *this, so the thrown object does not depend on the lifetime of the
    // one it came from.
    throw Exception(*this);
}

std::string Exception::toString() const
{
    return getName();
}

void Exception::setNested(const Exception& cause)
{
    // Cloning before deleting keeps this correct when cause is the current nested exception
    // itself.
    Exception* nested = cause.clone();
    delete fNested;
    fNested = nested;
}

// For each entry: a constructor that forwards message and code to the parent, a display name held
// in a function-local static, and clone and rethrow that copy the entry's own type. The defaulted
// copy passes through the root's copy constructor, which clones the nested cause.
#define QEL_DEFINE_EXCEPTION(Name, Parent, DisplayName, Code)                     \
    Name::Name(const std::string& message, int code) : Parent(message, code) {}  \
    const std::string& Name::getName() const                                     \
    {                                                                            \
        static const std::string name(DisplayName);                              \
        return name;                                                             \
    }                                                                            \
    std::string Name::getClassName() const                                       \
    {                                                                            \
        return encodedTypeName(typeid(*this));                                   \
    }                                                                            \
    Name* Name::clone() const                                                    \
    {                                                                            \
        return new Name(*this);                                                  \
    }                                                                            \
    void Name::rethrow() const                                                   \
    {                                                                            \
        throw Name(*this);                                                       \
    }

// One expansion per family entry gives the definitions of every declared subclass.
QEL_EXCEPTION_FAMILY(QEL_DEFINE_EXCEPTION)
#undef QEL_DEFINE_EXCEPTION

}  // namespace qel
