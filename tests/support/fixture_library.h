#pragma once

#include <dlfcn.h>
#include <stdexcept>
#include <string>

#include "qel/object.h"

// Reaches the controls of a fixture library that a binding under test has
// loaded: the same path opened again with RTLD_NOLOAD gives the same library.
template <class Function>
Function* fixtureSymbol(const std::string& path, const char* name)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        throw std::runtime_error("fixture not loaded: " + path);
    auto* symbol = reinterpret_cast<Function*>(dlsym(library, name));
    dlclose(library);  // drops only the reference taken above
    if (!symbol)
        throw std::runtime_error(std::string("fixture lacks ") + name);
    return symbol;
}

// Whether the dynamic loader still holds the library: after a binding unloads
// it, nothing else should.
inline bool isMapped(const std::string& path)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

// Whether the object's virtual table is this program's rather than a loaded
// library's, so the object stays usable after that library unloads.
inline bool ownedByProgram(const qel::Object& object)
{
    static const int programMarker = 0;
    Dl_info table{};
    Dl_info program{};
    return dladdr(*reinterpret_cast<void* const*>(&object), &table) && dladdr(&programMarker, &program) &&
           table.dli_fbase == program.dli_fbase;
}

// Holds a fixture open on its own, so that its controls and journal stay
// reachable while the binding loads and unloads it.
class KeptFixture {
public:
    explicit KeptFixture(const std::string& path) : fLibrary(dlopen(path.c_str(), RTLD_NOW)) {}
    KeptFixture(const KeptFixture&) = delete;
    KeptFixture& operator=(const KeptFixture&) = delete;
    ~KeptFixture() { dlclose(fLibrary); }

private:
    void* fLibrary;
};
