/*
 * Checks the qel exception hierarchy as a whole and then piece by piece. kFamily holds one
 * FamilyCase per class, built by the member template; a single loop throws each one and checks its
 * display name, class name, code and parent. The code check also requires every code to be
 * negative and unique across all classes. The later tests cover a what() pointer that does not
 * move, rethrow keeping the most derived type, clone lifetime, and the deep copy of a nested
 * exception on copy and assignment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "qel/exception.h"

namespace {

using namespace qel;

// One row of the family table: how to throw the class, the strings and code it must report, and
// how to check its parent.
struct FamilyCase {
    std::function<void()> raise;
    const char* displayName;
    const char* className;
    int code;  // 0 where the class's code is the implementer's choice
    std::function<bool(const Exception&)> isA;  // caught by a handler of its parent
};

// raise throws an E carrying the message "message". isA rethrows the caught exception and reports
// whether a handler for Parent catches it. It therefore tests the dynamic type that rethrow
// produces, not the static type of the reference.
template <class E, class Parent>
FamilyCase member(const char* displayName, const char* className, int code)
{
    return {[] { throw E("message"); }, displayName, className, code,
            [](const Exception& e) {
                try {
                    e.rethrow();
                } catch (const Parent&) {
                    return true;
                } catch (...) {
                }
                // Reached only when some other handler took the exception, which means Parent is
                // not an ancestor.
                return false;
            }};
}

// Every class of the family: its name, its fixed code and its parent.
const std::vector<FamilyCase> kFamily = {
    member<LogicException, Exception>("Logic error", "N3qel14LogicExceptionE", 0),
    member<RuntimeException, Exception>("Runtime error", "N3qel16RuntimeExceptionE", 0),
    member<ApplicationException, Exception>("Application error", "N3qel20ApplicationExceptionE", 0),
    member<NullPointerException, LogicException>("Null pointer", "N3qel20NullPointerExceptionE", -200),
    member<NullValueException, LogicException>("Null value", "N3qel18NullValueExceptionE", 0),
    member<InvalidArgumentException, LogicException>("Invalid Argument", "N3qel24InvalidArgumentExceptionE", -202),
    member<NotImplementedException, LogicException>("Not Implemented", "N3qel23NotImplementedExceptionE", -203),
    member<RangeException, LogicException>("Invalid range", "N3qel14RangeExceptionE", 0),
    member<IllegalStateException, LogicException>("Illegal State", "N3qel21IllegalStateExceptionE", 0),
    member<InvalidAccessException, LogicException>("Invalid Access", "N3qel22InvalidAccessExceptionE", 0),
    member<UnhandledException, LogicException>("Unhandled error", "N3qel18UnhandledExceptionE", 0),
    member<OutOfMemoryException, RuntimeException>("Out Of Memory error", "N3qel20OutOfMemoryExceptionE", -300),
    member<RegularExpressionException, RuntimeException>("Regular Expression error", "N3qel26RegularExpressionExceptionE", 0),
    member<NotFoundException, RuntimeException>("Not Found error", "N3qel17NotFoundExceptionE", -302),
    member<ExistsException, RuntimeException>("Already exists error", "N3qel15ExistsExceptionE", 0),
    member<TimeoutException, RuntimeException>("Timeout reached", "N3qel16TimeoutExceptionE", -304),
    member<SystemException, RuntimeException>("System error", "N3qel15SystemExceptionE", -305),
    member<LibraryLoadException, RuntimeException>("Loading Library error", "N3qel20LibraryLoadExceptionE", -306),
    member<LibraryAlreadyLoadedException, RuntimeException>("Library already loaded", "N3qel29LibraryAlreadyLoadedExceptionE", 0),
    member<NoThreadAvailableException, RuntimeException>("No thread available", "N3qel26NoThreadAvailableExceptionE", 0),
    member<PropertyNotSupportedException, RuntimeException>("System property isn't supported", "N3qel29PropertyNotSupportedExceptionE", 0),
    member<OverflowException, RuntimeException>("Overflow error", "N3qel17OverflowExceptionE", 0),
    member<NoPermissionException, RuntimeException>("No enough permissions", "N3qel21NoPermissionExceptionE", 0),
    member<BadCastException, RuntimeException>("Bad cast error", "N3qel16BadCastExceptionE", 0),
    member<IOException, RuntimeException>("Input/Output error", "N3qel11IOExceptionE", -320),
    member<DataException, RuntimeException>("Data error", "N3qel13DataExceptionE", -330),
    member<ProtocolException, IOException>("Protocol error", "N3qel17ProtocolExceptionE", 0),
    member<FileException, IOException>("File error", "N3qel13FileExceptionE", -3201),
    member<DataFormatException, DataException>("Invalid data format", "N3qel19DataFormatExceptionE", 0),
    member<SyntaxException, DataException>("Invalid syntax", "N3qel15SyntaxExceptionE", 0),
    member<CircularReferenceException, DataException>("Circular reference detected", "N3qel26CircularReferenceExceptionE", 0),
    member<FileExistsException, FileException>("File already exists", "N3qel19FileExistsExceptionE", 0),
    member<FileNotFoundException, FileException>("File not found", "N3qel21FileNotFoundExceptionE", 0),
    member<FileNotOpenException, FileException>("File not open error", "N3qel20FileNotOpenExceptionE", -32012),
    member<PathNotFoundException, FileException>("Path not found", "N3qel21PathNotFoundExceptionE", -32013),
    member<FileReadOnlyException, FileException>("File is read-only", "N3qel21FileReadOnlyExceptionE", 0),
    member<FileAccessDeniedException, FileException>("Access denied over file", "N3qel25FileAccessDeniedExceptionE", 0),
    member<CreateFileException, FileException>("Creating file error", "N3qel19CreateFileExceptionE", 0),
    member<OpenFileException, FileException>("Opening file error", "N3qel17OpenFileExceptionE", -32017),
    member<WriteFileException, FileException>("Writing file error", "N3qel18WriteFileExceptionE", 0),
    member<ReadFileException, FileException>("Reading file error", "N3qel17ReadFileExceptionE", 0),
};

// Exactly the nonzero codes listed in kFamily. A class with code 0 in the table may pick any
// negative code except these.
const std::set<int> kRaisedCodes = {-200, -202, -203, -300, -302, -304, -305,
                                    -306, -320, -330, -3201, -32012, -32013, -32017};

TEST(ExceptionFamilyTest, EveryClassKeepsItsNameCodeAndParent)
{
    // The table must list 41 classes, so adding a class to the family means adding a row and
    // raising this count.
    ASSERT_EQ(kFamily.size(), 41u);
    // Gathers the code of every class so that a repeated code fails the insert further down.
    std::set<int> codes;
    for (const FamilyCase& c : kFamily) {
        SCOPED_TRACE(c.displayName);
        try {
            c.raise();
            FAIL() << "nothing raised";
        } catch (const Exception& e) {
            // what(), getName(), toString() and toStr() all return the display name; the text
            // passed to the constructor comes back only through getMessage().
            EXPECT_STREQ(e.what(), c.displayName);
            EXPECT_EQ(e.getName(), c.displayName);
            EXPECT_EQ(e.toString(), c.displayName);
            EXPECT_EQ(e.toStr(), c.displayName);
            EXPECT_EQ(e.getClassName(), c.className);
            EXPECT_EQ(e.getMessage(), "message");
            EXPECT_TRUE(c.isA(e));
            if (c.code != 0)
                EXPECT_EQ(e.getCode(), c.code);
            else
                EXPECT_EQ(kRaisedCodes.count(e.getCode()), 0u) << "takes a code of a raised class";
            EXPECT_LT(e.getCode(), 0);
            EXPECT_TRUE(codes.insert(e.getCode()).second) << "code repeated: " << e.getCode();

            // clone returns a new object that the caller owns, so unique_ptr deletes it when the
            // scope ends.
            std::unique_ptr<Exception> copy(e.clone());
            EXPECT_EQ(copy->getClassName(), c.className);
            EXPECT_EQ(copy->getCode(), e.getCode());
            try {
                e.rethrow();
            } catch (const Exception& again) {
                EXPECT_EQ(again.getClassName(), c.className);
                // Rethrow throws a copy, so the caught object never shares an address with e.
                EXPECT_NE(&again, &e);
            }
        }
    }
}

TEST(ExceptionTest, DisplayNameIsTheOnlyPrintedForm)
{
    // Even with a detailed message and an explicit code, the display name stays the only printed
    // form.
    NotFoundException e("Error: group not found.", NotFoundException::CODE);
    const Exception& asBase = e;
    EXPECT_EQ(asBase.toString(), "Not Found error");
    EXPECT_EQ(asBase.toStr(), "Not Found error");
    EXPECT_STREQ(asBase.what(), "Not Found error");
    EXPECT_EQ(asBase.getMessage(), "Error: group not found.");
}

TEST(ExceptionTest, WhatStaysValidAfterFurtherCalls)
{
    FileNotOpenException e("closed");
    // Must keep pointing at the same text after other accessors run, because callers may hold this
    // pointer.
    const char* first = e.what();
    for (int i = 0; i < 10; ++i)
        (void)e.getName();
    EXPECT_EQ(first, e.what());
    EXPECT_STREQ(first, "File not open error");
}

TEST(ExceptionTest, RethrowKeepsTheMostDerivedClassForEveryHandler)
{
    NotFoundException original("missing");
    const Exception& held = original;
    // held is a plain Exception reference, yet handlers for the derived class, its parent and
    // std::exception all catch what it throws.
    EXPECT_THROW(held.rethrow(), NotFoundException);
    EXPECT_THROW(held.rethrow(), RuntimeException);
    EXPECT_THROW(held.rethrow(), std::exception);
    try {
        held.rethrow();
    } catch (const NotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "missing");
        // Built from a message alone, the object still carries the class's fixed code.
        EXPECT_EQ(e.getCode(), -302);
    }
}

TEST(ExceptionTest, CloneIsIndependentOfItsSource)
{
    PathNotFoundException source("no /x", PathNotFoundException::CODE);
    Exception* clone = source.clone();
    EXPECT_EQ(clone->getClassName(), "N3qel21PathNotFoundExceptionE");
    EXPECT_EQ(clone->getMessage(), "no /x");
    // The clone is deleted by hand here, and the source must not depend on it afterwards.
    delete clone;
    EXPECT_EQ(source.getMessage(), "no /x");
}

TEST(ExceptionTest, CopiesOwnADeepCopyOfTheNestedException)
{
    SystemException outer("outer");
    // Copying an exception that holds no nested exception leaves the copy's nested pointer null.
    EXPECT_EQ(SystemException(outer).getNested(), nullptr);

    outer.setNested(FileNotOpenException("inner"));
    auto copy = std::make_unique<SystemException>(outer);
    ASSERT_NE(copy->getNested(), nullptr);
    // Copy construction clones the nested exception instead of sharing it, so the pointers differ.
    EXPECT_NE(copy->getNested(), outer.getNested());
    EXPECT_EQ(copy->getNested()->getClassName(), "N3qel20FileNotOpenExceptionE");
    // Destroying the copy must leave the original's nested exception readable.
    copy.reset();
    ASSERT_NE(outer.getNested(), nullptr);
    EXPECT_EQ(outer.getNested()->getMessage(), "inner");

    SystemException assigned("other");
    assigned = outer;
    assigned = assigned;  // self-assignment keeps the nested exception
    ASSERT_NE(assigned.getNested(), nullptr);
    // Assignment also makes its own nested copy, separate from outer's.
    EXPECT_NE(assigned.getNested(), outer.getNested());
    EXPECT_EQ(assigned.getNested()->getMessage(), "inner");
}

}  // namespace
