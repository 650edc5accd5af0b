#pragma once

#include <string>

#include "qel/json.h"
#include "qel/object.h"

// The interface shared by the plain data records: their virtual operations,
// in the slot order fixed for every library after qel::Object's destructor,
// toString and toStr, are operator=, clear, fromJson and toJson.
#define TAV_RECORD_INTERFACE(Class)                       \
public:                                                   \
    Class();                                              \
    Class(const Class& other);                            \
    ~Class() override;                                    \
    std::string toString() const override;                \
    virtual Class& operator=(const Class& other);         \
    virtual void clear();                                 \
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
