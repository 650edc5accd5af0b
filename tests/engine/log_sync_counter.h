#pragma once

#include <sqlite3.h>

#include <atomic>

#include "sqlite_file_layer.h"

// Counts the syncs of SQLite's write-ahead logs (the "-wal" files) made
// through the connections opened while a counter lives, through a layer
// over SQLite's default file system that only counts. The layer and the
// count are of the process: connections opened through it may outlive the
// counter, and then go on without being counted.
class LogSyncCounter {
public:
    LogSyncCounter()
    {
        syncs = 0;
        counting = true;
        Layer::install();
    }
    ~LogSyncCounter()
    {
        counting = false;
        Layer::uninstall();
    }
    LogSyncCounter(const LogSyncCounter&) = delete;
    LogSyncCounter& operator=(const LogSyncCounter&) = delete;

    int count() const { return syncs; }

private:
    struct Hooks {
        static constexpr const char* NAME = "log-sync-counter";
        static constexpr int FILES = SQLITE_OPEN_WAL;
        static void adapt(sqlite3_io_methods& methods) { methods.xSync = &sync; }
    };
    using Layer = SqliteFileLayer<Hooks>;

    static int sync(sqlite3_file* file, int flags)
    {
        if (counting)
            ++syncs;
        return Layer::systemMethods(file).xSync(file, flags);
    }

    static inline std::atomic<bool> counting{false};
    static inline std::atomic<int> syncs{0};
};
