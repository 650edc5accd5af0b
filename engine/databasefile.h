#pragma once

#include <cstdint>
#include <string>

namespace tarvello {

// The engine's database file on disk, apart from what is in it.
namespace databasefile {

// Why the path cannot be opened as the database without following or
// writing through something else: it is a link, a folder or any other kind
// than a plain file. Empty when it is a plain file or does not exist yet.
std::string notPlainFile(const std::string& path);

// Why a plain file is no SQLite database at all, from its first bytes;
// empty when it may be one. Found before SQLite opens it, which would drop
// the log beside a file it cannot read.
std::string notSqliteFile(const std::string& path);

// Moves the file (a link itself, never its target) out of the way with its
// write-ahead log and shared-memory files, under the name of the file, ".",
// `why` and the local time `nowMs`, such as
// telva.db.damaged-20261214-212418 and telva.db.damaged-20261214-212418-wal,
// so that SQLite still finds the log beside the file kept. A name already
// taken gets a number. Returns the new name of the file; throws
// qel::FileException when it cannot be moved.
std::string moveAside(const std::string& path, const std::string& why, int64_t nowMs);

// Moves one file out of the way under a name made the same way, its
// companions left where they are; such as a log found in the place of the
// database's own. Returns the new name, empty when there was no file;
// throws qel::FileException when it cannot be moved.
std::string moveFileAside(const std::string& path, const std::string& why, int64_t nowMs);

}  // namespace databasefile

}  // namespace tarvello
