/*
 * Loads, unloads and searches shared libraries through the dynamic loader, turning each failure
 * into an exception that carries the loader's own text.
 */
#include <dlfcn.h>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/libloader.h"

namespace qel {

namespace {

// The loader's text of the last failure on this thread, read at once: any
// later loader call replaces it.
std::string loaderError()
{
    const char* text = dlerror();
    return text ? text : "";
}

}  // namespace

void LibLoader::load(const char* path)
{
    unload();
    if (!path || !*path) {
        throw InvalidArgumentException("Empty library libName.");
    }
    // RTLD_NOW binds every undefined symbol now, so an unresolvable one fails here rather than at
    // first use; RTLD_LOCAL keeps this library's symbols out of later libraries' lookups.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const std::string error = loaderError();
        throw LibraryLoadException("Error loading library \"" + std::string(path) + "\": " + error);
    }
    fHandle = handle;
    fLibName = path;
}

void LibLoader::unload()
{
    if (fHandle) {
        dlclose(fHandle);
        fHandle = nullptr;
        fLibName.clear();
    }
}

void* LibLoader::getSymbol(const char* name) const
{
    if (!name || !*name) {
        throw InvalidArgumentException("Empty symbol name.");
    }
    if (!fHandle) {
        throw LibraryLoadException("Library not loaded. Can't find symbol name \"" + std::string(name) + "\".");
    }
    // Clears any earlier failure text, so a text read after dlsym belongs to this lookup and a
    // null address is told apart from a missing symbol.
    dlerror();
    void* address = dlsym(fHandle, name);
    const char* error = dlerror();
    if (error) {
        throw LibraryLoadException("Can't find symbol name \"" + std::string(name) + "\": " + error);
    }
    return address;
}

}  // namespace qel
