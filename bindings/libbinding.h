#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include "qel/libloader.h"

// What every adapter of a library loaded by name has in common: how it names
// the file, finds and calls entry points, guards and reports failures, and
// releases the library. Adapters keep their loader and handles themselves
// (their members are part of the binary interface); these helpers work on them.
namespace tarvello::binding {

// Declares entry point `name` of one library's table with its function type.
// The table lives in a header both sides include: the caller looks the name
// up, and the library that exports it checks its definition against the type.
#define TAV_ENTRY_POINT(name, signature)                 \
    struct name {                                        \
        static constexpr const char* NAME = #name;       \
        using Type = signature;                          \
    }

// Lets the exporting library prove, at compile time, that its definition of an
// entry point has exactly the declared type.
#define TAV_CHECK_ENTRY_POINT(table, name) \
    static_assert(std::is_same_v<decltype(&::name), table::name::Type*>, "entry point " #name " does not match its declaration")

// The file to load for a library name: ".so" is appended when the file name
// has no extension. A null or empty name throws InvalidArgumentException.
std::string libraryFileName(const char* name);

// Throws SystemException "Library <word> not loaded." unless `ready`.
void requireReady(bool ready, const char* libraryWord);

// Throws SystemException "Error executing <word>::<entry>()." for a negative result.
void requireSuccess(long long result, const char* libraryWord, const char* entryName);

// Looks the entry point up now (never cached) and calls it. A missing one makes
// the loader throw; one found at a null address is never called.
template <class Entry, class... Args>
auto call(const qel::LibLoader& loader, Args&&... args)
{
    auto* function = reinterpret_cast<typename Entry::Type*>(loader.getSymbol(Entry::NAME));
    if (!function)
        throw std::bad_function_call();
    return function(std::forward<Args>(args)...);
}

// How an adapter judges its entry points' results: any negative one is the
// "Error executing" failure. An adapter whose library answers some outcomes
// with codes of their own judges those first, with a Judge of its own.
struct AnyNegativeFails {
    static void judge(long long result, const char* libraryWord, const char* entryName)
    {
        requireSuccess(result, libraryWord, entryName);
    }
};

// Calls an entry point that reports success by its result; Judge throws for
// a result that is no success.
template <class Entry, class Judge = AnyNegativeFails, class... Args>
void callChecked(const qel::LibLoader& loader, const char* libraryWord, Args&&... args)
{
    Judge::judge(call<Entry>(loader, std::forward<Args>(args)...), libraryWord, Entry::NAME);
}

// Whether the library is loaded and holds the open handle that its entry
// points take first.
bool isOpen(const qel::LibLoader& loader, const void* handle);

// Throws SystemException "Library <word> not loaded." unless isOpen.
void requireOpen(const qel::LibLoader& loader, const void* handle, const char* libraryWord);

// Records and elements that a library constructs carry its virtual tables and
// die with it; the copy made here carries this program's, so a result handed
// back outlives the library. (A move would keep the library's elements.)
template <class Result>
Result ownCopy(const Result& filled)
{
    return Result(filled);
}

// A command or read on the open handle, which goes first: guarded by
// requireOpen, and its result judged by Judge (by default a negative one
// throws the "Error executing" failure). A read hands the entry point a fresh
// Result, passed last, and returns the caller's own copy of what the library
// filled in.
template <class Entry, class Result = void, class Judge = AnyNegativeFails, class... Args>
Result callOpen(const qel::LibLoader& loader, const void* handle, const char* libraryWord, Args... args)
{
    requireOpen(loader, handle, libraryWord);
    if constexpr (std::is_void_v<Result>) {
        callChecked<Entry, Judge>(loader, libraryWord, handle, args...);
    } else {
        Result filled;
        callChecked<Entry, Judge>(loader, libraryWord, handle, args..., &filled);
        return ownCopy(filled);
    }
}

// A state call: made only while the handle is open, which goes first, and
// never reporting the library's failure. True when the library answered
// above 0.
template <class Entry, class... Args>
bool callIfOpen(const qel::LibLoader& loader, const void* handle, Args... args)
{
    return isOpen(loader, handle) && call<Entry>(loader, handle, args...) > 0;
}

// A state read: the caller's own copy of what the library filled in, its
// answer not looked at; empty while the handle is not open.
template <class Entry, class Result>
Result readIfOpen(const qel::LibLoader& loader, const void* handle)
{
    Result filled;
    callIfOpen<Entry>(loader, handle, &filled);
    return ownCopy(filled);
}

// Closes an open handle through its close entry point and forgets it; without
// a library or an open handle it does nothing.
template <class Entry, class Handle>
void closeIfOpen(const qel::LibLoader& loader, Handle*& handle)
{
    if (!isOpen(loader, handle))
        return;
    call<Entry>(loader, handle);
    handle = nullptr;
}

// Runs release steps in order; the first failure silently ends the release.
// Never throws.
void releaseQuietly(std::initializer_list<std::function<void()>> steps) noexcept;

}  // namespace tarvello::binding
