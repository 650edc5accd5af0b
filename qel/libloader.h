#pragma once

#include <string>

#include "qel/object.h"

namespace qel {

// Owns one shared library loaded by path and finds its entry points by name.
// Addresses from getSymbol() are valid only while the library stays loaded.
class LibLoader : public Object {
public:
    LibLoader();
    LibLoader(const LibLoader&) = delete;
    LibLoader& operator=(const LibLoader&) = delete;
    ~LibLoader() override;

    // "Lib: <name>" or "Lib: <unloaded>".
    std::string toString() const override;
    // Null when the symbol's address is null; throws when it is missing.
    virtual void* getSymbol(const char* name) const;
    // Unloads first, so a failed load leaves nothing loaded. A path without
    // "/" is searched where the dynamic loader searches.
    virtual void load(const char* path);
    virtual void load(const std::string& path);
    virtual void unload();
    virtual bool isLoaded() const;
    virtual std::string getLibName() const;
    virtual void* getHandle() const;

private:
    void* fHandle = nullptr;
    std::string fLibName;
};

}  // namespace qel
