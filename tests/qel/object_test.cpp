/*
 * Checks qel::Object's default toString, which gives the encoded type name, "@" and the object's
 * address, and checks that toStr follows an overriding toString. The last test only requires that
 * a QCoreApplication exists while the tests run.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sstream>

#include "qel/exception.h"
#include "qel/object.h"

namespace {

class Plain : public qel::Object {};

class Printed : public qel::Object {
public:
    std::string toString() const override { return "printed: {a=1}"; }
};

TEST(ObjectTest, DefaultFormNamesTheEncodedClassAndAddress)
{
    qel::Object object;
    std::ostringstream address;
    address << static_cast<const void*>(&object);
    // "N3qel6ObjectE" is the Itanium ABI encoding of qel::Object. The address part matches
    // streaming the pointer as const void*, which starts with "0x".
    EXPECT_EQ(object.toString(), "N3qel6ObjectE@" + address.str());
    EXPECT_EQ(object.toString(), object.toString());
    EXPECT_EQ(address.str().rfind("0x", 0), 0u);
}

TEST(ObjectTest, DefaultFormNamesTheMostDerivedClassAndDropsTheLocalMark)
{
    Plain first;
    Plain second;
    const qel::Object& asBase = first;
    // Plain lives in an unnamed namespace: its encoded name would start with "*".
    EXPECT_EQ(asBase.toString().rfind(qel::encodedTypeName(typeid(Plain)) + "@", 0), 0u);
    EXPECT_NE(asBase.toString()[0], '*');
    // Two objects of one class differ only in address, so their strings differ.
    EXPECT_NE(first.toString(), second.toString());
}

TEST(ObjectTest, ToStrFollowsAnOverriddenToString)
{
    Printed printed;
    const qel::Object& asBase = printed;
    EXPECT_EQ(asBase.toStr(), "printed: {a=1}");
}

TEST(ApplicationGuardTest, OneApplicationObjectExists)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
}

}  // namespace
