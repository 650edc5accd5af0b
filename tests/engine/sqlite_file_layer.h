#pragma once

#include <sqlite3.h>

#include <cstddef>

// A thin layer over the file system SQLite uses by default (the system's),
// for tests that watch or break what SQLite does to its files. The files
// opened through it with any of the open flags Hooks::FILES (such as
// SQLITE_OPEN_WAL) get the system's methods, but for those that
// Hooks::adapt() replaces; a replaced method hands on to systemMethods().
// Every other call goes to the system's own. Installed, the layer is the
// process's default: the connections opened meanwhile use it, also after it
// was taken away again. Hooks::NAME names it among SQLite's file systems.
template <class Hooks>
class SqliteFileLayer {
public:
    static void install() { sqlite3_vfs_register(&instance().vfs, 1); }
    static void uninstall() { sqlite3_vfs_register(instance().system, 1); }

    // The methods the system's file system gave the file.
    static const sqlite3_io_methods& systemMethods(sqlite3_file* file) { return *extraOf(file).systemMethods; }

private:
    // Behind the system's own file structure: its methods, and the copy
    // handed to SQLite in their place.
    struct Extra {
        const sqlite3_io_methods* systemMethods;
        sqlite3_io_methods methods;
    };

    SqliteFileLayer() : system(sqlite3_vfs_find(nullptr)), vfs(*system)
    {
        const size_t align = alignof(Extra);
        extraOffset = (static_cast<size_t>(system->szOsFile) + align - 1) / align * align;
        vfs.zName = Hooks::NAME;
        vfs.szOsFile = static_cast<int>(extraOffset + sizeof(Extra));
        vfs.xOpen = &open;
    }

    static SqliteFileLayer& instance()
    {
        static SqliteFileLayer layer;
        return layer;
    }

    static Extra& extraOf(sqlite3_file* file)
    {
        return *reinterpret_cast<Extra*>(reinterpret_cast<char*>(file) + instance().extraOffset);
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        sqlite3_vfs* system = instance().system;
        const int result = system->xOpen(system, name, file, flags, outFlags);
        if (result != SQLITE_OK || file->pMethods == nullptr || (flags & Hooks::FILES) == 0)
            return result;
        Extra& extra = extraOf(file);
        extra.systemMethods = file->pMethods;
        extra.methods = *file->pMethods;
        Hooks::adapt(extra.methods);
        file->pMethods = &extra.methods;
        return result;
    }

    sqlite3_vfs* system;
    sqlite3_vfs vfs;
    size_t extraOffset = 0;
};
