/*
 * Holds the checks and helpers that the library adapters share. They turn a library name into a
 * file name and raise the uniform "not loaded" and "Error executing" failures. They also test that
 * a library and its open handle are both present, and run release steps so that no failure
 * escapes.
 */
#include "bindings/libbinding.h"

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"

namespace tarvello::binding {

std::string libraryFileName(const char* name)
{
    if (!name || !*name)
        throw qel::InvalidArgumentException("Empty library filename.");
    std::string fileName(name);
    // A name that qel::File::extractFileExt finds an extension in is kept as given; one without,
    // such as "client", becomes "client.so".
    if (qel::File::extractFileExt(fileName).empty())
        fileName += ".so";
    return fileName;
}

void requireReady(bool ready, const char* libraryWord)
{
    if (!ready)
        throw qel::SystemException(std::string("Library ") + libraryWord + " not loaded.");
}

void requireSuccess(long long result, const char* libraryWord, const char* entryName)
{
    if (result < 0)
        throw qel::SystemException(std::string("Error executing ") + libraryWord + "::" + entryName + "().");
}

bool isOpen(const qel::LibLoader& loader, const void* handle)
{
    return loader.isLoaded() && handle;
}

void requireOpen(const qel::LibLoader& loader, const void* handle, const char* libraryWord)
{
    requireReady(isOpen(loader, handle), libraryWord);
}

void releaseQuietly(std::initializer_list<std::function<void()>> steps) noexcept
{
    try {
        for (const auto& step : steps)
            step();
    } catch (...) {
        // A library that cannot be released cleanly stays loaded until its
        // loader is destroyed; nothing more can be done here.
    }
}

}  // namespace tarvello::binding
