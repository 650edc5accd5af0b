/*
 * Declares the exception hierarchy: a root class with a message, a code, a display name and an
 * optional owned nested cause, plus subclasses generated from one X-macro list. The list is
 * expanded here for the class declarations and in the implementation for their definitions, so one
 * entry yields a complete class. Each subclass carries its code as CODE, which is also its
 * constructor's default. clone and rethrow preserve the class when an exception is copied or
 * thrown again.
 */
#pragma once

#include <exception>
#include <string>

#include "qel/object.h"

namespace qel {

// Root of the failure family: a message, a negative code and a display name
// fixed per class. Handlers catch Exception by reference and read the code and
// the message; what() and toString() give the display name only.
class Exception : public std::exception, public Object {
public:
    // The root has no default code; the value is stored exactly as given.
    Exception(const std::string& message, int code);
    // A deep copy: the nested cause is cloned, not shared.
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    // Gives the display name, not the message, so a handler that reads only what() never sees the
    // message.
    const char* what() const noexcept override;
    // Each generated class overrides this with its own name, e.g. FileNotFoundException gives
    // "File not found".
    virtual const std::string& getName() const;
    virtual std::string getClassName() const;
    // Returns a new heap object of the same class, which the caller owns; nested causes are kept
    // this way.
    virtual Exception* clone() const;
    // Throws a copy of the class that overrides it, so a handler holding an Exception& can pass on
    // the specific subclass.
    [[noreturn]] virtual void rethrow() const;
    std::string toString() const override;

    const std::string& getMessage() const { return fMessage; }
    int getCode() const { return fCode; }

    // The exception this one wraps, or null; the caller's copy is kept.
    const Exception* getNested() const { return fNested; }
    // Replaces any earlier cause and deletes it.
    void setNested(const Exception& cause);

private:
    std::string fMessage;
    // Owned by this object: deleted by the destructor and replaced by a clone on copy and
    // assignment.
    Exception* fNested = nullptr;
    int fCode;
};

// The family, parents before children: class, parent, display name and the
// code its raise sites pass (a subclass constructor supplies it by default).
#define QEL_EXCEPTION_FAMILY(X)                                                              \
    X(LogicException, Exception, "Logic error", -299)                                        \
    X(RuntimeException, Exception, "Runtime error", -399)                                    \
    X(ApplicationException, Exception, "Application error", -400)                            \
    X(NullPointerException, LogicException, "Null pointer", -200)                            \
    X(NullValueException, LogicException, "Null value", -201)                                \
    X(InvalidArgumentException, LogicException, "Invalid Argument", -202)                    \
    X(NotImplementedException, LogicException, "Not Implemented", -203)                      \
    X(RangeException, LogicException, "Invalid range", -204)                                 \
    X(IllegalStateException, LogicException, "Illegal State", -205)                          \
    X(InvalidAccessException, LogicException, "Invalid Access", -206)                        \
    X(UnhandledException, LogicException, "Unhandled error", -207)                           \
    X(OutOfMemoryException, RuntimeException, "Out Of Memory error", -300)                   \
    X(RegularExpressionException, RuntimeException, "Regular Expression error", -301)        \
    X(NotFoundException, RuntimeException, "Not Found error", -302)                          \
    X(ExistsException, RuntimeException, "Already exists error", -303)                       \
    X(TimeoutException, RuntimeException, "Timeout reached", -304)                           \
    X(SystemException, RuntimeException, "System error", -305)                               \
    X(LibraryLoadException, RuntimeException, "Loading Library error", -306)                 \
    X(LibraryAlreadyLoadedException, RuntimeException, "Library already loaded", -307)       \
    X(NoThreadAvailableException, RuntimeException, "No thread available", -308)             \
    X(PropertyNotSupportedException, RuntimeException, "System property isn't supported", -309) \
    X(OverflowException, RuntimeException, "Overflow error", -310)                           \
    X(NoPermissionException, RuntimeException, "No enough permissions", -311)                \
    X(BadCastException, RuntimeException, "Bad cast error", -312)                            \
    X(IOException, RuntimeException, "Input/Output error", -320)                             \
    X(DataException, RuntimeException, "Data error", -330)                                   \
    X(ProtocolException, IOException, "Protocol error", -321)                                \
    X(FileException, IOException, "File error", -3201)                                       \
    X(DataFormatException, DataException, "Invalid data format", -331)                       \
    X(SyntaxException, DataException, "Invalid syntax", -332)                                \
    X(CircularReferenceException, DataException, "Circular reference detected", -333)        \
    X(FileExistsException, FileException, "File already exists", -32010)                    \
    X(FileNotFoundException, FileException, "File not found", -32011)                        \
    X(FileNotOpenException, FileException, "File not open error", -32012)                    \
    X(PathNotFoundException, FileException, "Path not found", -32013)                        \
    X(FileReadOnlyException, FileException, "File is read-only", -32014)                     \
    X(FileAccessDeniedException, FileException, "Access denied over file", -32015)           \
    X(CreateFileException, FileException, "Creating file error", -32016)                     \
    X(OpenFileException, FileException, "Opening file error", -32017)                        \
    X(WriteFileException, FileException, "Writing file error", -32018)                       \
    X(ReadFileException, FileException, "Reading file error", -32019)

// Declares one class per entry, with CODE as a compile-time constant and the default code,
// defaulted copying that runs through the root's deep copy, and overrides of the virtual identity
// members. For example, FileNotFoundException derives from FileException and defaults to -32011.
#define QEL_DECLARE_EXCEPTION(Name, Parent, DisplayName, Code)              \
    class Name : public Parent {                                            \
    public:                                                                 \
        static constexpr int CODE = Code;                                   \
        explicit Name(const std::string& message, int code = CODE);         \
        Name(const Name& other) = default;                                  \
        Name& operator=(const Name& other) = default;                       \
        const std::string& getName() const override;                        \
        std::string getClassName() const override;                          \
        Name* clone() const override;                                       \
        [[noreturn]] void rethrow() const override;                         \
    };

// Each entry must follow its parent's, because a class needs a complete base class at its
// declaration.
QEL_EXCEPTION_FAMILY(QEL_DECLARE_EXCEPTION)
#undef QEL_DECLARE_EXCEPTION

}  // namespace qel
