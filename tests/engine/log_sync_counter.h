#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstddef>

// Counts the syncs of SQLite's write-ahead logs (the "-wal" files) made
// through the connections opened while a counter lives. It makes a thin
// layer over the system's file system SQLite's default, which hands every
// call to the system's own and only counts. The layer and the count are of
// the process: connections opened through it may outlive the counter, and
// then go on without being counted.
class LogSyncCounter {
public:
    LogSyncCounter()
    {
        Layer& layer = Layer::instance();
        layer.syncs = 0;
        layer.counting = true;
        sqlite3_vfs_register(&layer.vfs, 1);
    }
    ~LogSyncCounter()
    {
        Layer& layer = Layer::instance();
        layer.counting = false;
        sqlite3_vfs_register(layer.system, 1);
    }
    LogSyncCounter(const LogSyncCounter&) = delete;
    LogSyncCounter& operator=(const LogSyncCounter&) = delete;

    int count() const { return Layer::instance().syncs; }

private:
    struct Layer {
        static Layer& instance()
        {
            static Layer layer;
            return layer;
        }

        Layer() : system(sqlite3_vfs_find(nullptr)), vfs(*system)
        {
            const size_t align = alignof(Extra);
            extraOffset = (static_cast<size_t>(system->szOsFile) + align - 1) / align * align;
            vfs.zName = "log-sync-counter";
            vfs.szOsFile = static_cast<int>(extraOffset + sizeof(Extra));
            vfs.xOpen = &open;
        }

        // Behind the system's own file structure: its methods, and the copy
        // handed to SQLite in their place, which counts the log's syncs.
        struct Extra {
            const sqlite3_io_methods* systemMethods;
            sqlite3_io_methods methods;
        };

        static Extra& extraOf(sqlite3_file* file)
        {
            return *reinterpret_cast<Extra*>(reinterpret_cast<char*>(file) + instance().extraOffset);
        }

        static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
        {
            sqlite3_vfs* system = instance().system;
            const int result = system->xOpen(system, name, file, flags, outFlags);
            if (result != SQLITE_OK || file->pMethods == nullptr || (flags & SQLITE_OPEN_WAL) == 0)
                return result;
            Extra& extra = extraOf(file);
            extra.systemMethods = file->pMethods;
            extra.methods = *file->pMethods;
            extra.methods.xSync = &sync;
            file->pMethods = &extra.methods;
            return result;
        }

        static int sync(sqlite3_file* file, int flags)
        {
            Layer& layer = instance();
            if (layer.counting)
                ++layer.syncs;
            return extraOf(file).systemMethods->xSync(file, flags);
        }

        sqlite3_vfs* system;
        sqlite3_vfs vfs;
        size_t extraOffset = 0;
        std::atomic<bool> counting{false};
        std::atomic<int> syncs{0};
    };
};
