#pragma once

#include <string>

#include "qel/json.h"
#include "qel/object.h"

// The interfaces of the plain data records. After qel::Object's destructor,
// toString and toStr, their own virtual operations come in one slot order for
// every library: operator=, then clear, then fromJson and toJson; each macro
// below extends the one before it, so the order cannot drift.

// Construction, copying and the text form.
#define TAV_RECORD_COPY_INTERFACE(Class)          \
public:                                           \
    Class();                                      \
    Class(const Class& other);                    \
    ~Class() override;                            \
    std::string toString() const override;        \
    virtual Class& operator=(const Class& other);

// A record without a JSON form whose only further operation is clear().
#define TAV_SETTINGS_INTERFACE(Class) \
    TAV_RECORD_COPY_INTERFACE(Class)  \
    virtual void clear();

// A record with a JSON form.
#define TAV_RECORD_INTERFACE(Class)                       \
    TAV_SETTINGS_INTERFACE(Class)                         \
    virtual Class& fromJson(const qel::JsonObject& json); \
    virtual qel::JsonObject toJson() const;

// Definitions for a record whose constructor clears it and whose copies copy
// every member.
#define TAV_RECORD_COPYABLE(Class)                         \
    Class::Class()                                         \
    {                                                      \
        clear();                                           \
    }                                                      \
    Class::Class(const Class& other) = default;            \
    Class::~Class() = default;                             \
    Class& Class::operator=(const Class& other) = default;

// An enumerated member's text form: <member>AsStr() names its value and
// <member>FromStr() sets it from a name, a null text reading as empty.
#define TAV_ENUM_TEXT_INTERFACE(member)             \
    virtual std::string member##AsStr() const;      \
    virtual void member##FromStr(const char* text); \
    virtual void member##FromStr(const std::string& text);

// Their definitions over the member's table of names (model/enumtext.h).
#define TAV_ENUM_TEXT_OPERATIONS(Class, member, names)             \
    std::string Class::member##AsStr() const                       \
    {                                                              \
        return enumText(member, names);                            \
    }                                                              \
    void Class::member##FromStr(const char* text)                  \
    {                                                              \
        member##FromStr(std::string(text != nullptr ? text : "")); \
    }                                                              \
    void Class::member##FromStr(const std::string& text)           \
    {                                                              \
        member = parseEnum<decltype(member)>(text, names);         \
    }
