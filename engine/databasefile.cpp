#include "engine/databasefile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/exception.h"

namespace tarvello {

namespace databasefile {

namespace {

// SQLite keeps these beside the file, named after it.
constexpr const char* COMPANIONS[] = {"-wal", "-shm"};

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

void rename(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw qel::FileException("Cannot move <" + from + "> to <" + to + ">: " + std::strerror(errno));
    }
}

// A name that neither the file nor its companions would overwrite.
std::string freeName(const std::string& base)
{
    for (int number = 1;; ++number) {
        const std::string name = number == 1 ? base : base + "-" + std::to_string(number);
        bool taken = exists(name);
        for (const char* companion : COMPANIONS)
            taken = taken || exists(name + companion);
        if (!taken)
            return name;
    }
}

// The name a file is moved aside under.
std::string asideName(const std::string& path, const std::string& why, int64_t nowMs)
{
    return freeName(path + "." + why + "-" + qel::DateTime::dateTimeToStr(nowMs, "yyyyMMdd-HHmmss"));
}

}  // namespace

std::string notPlainFile(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return std::string();
    if (S_ISLNK(status.st_mode))
        return "it is a link";
    if (!S_ISREG(status.st_mode))
        return "it is not a plain file";
    return std::string();
}

std::string notSqliteFile(const std::string& path)
{
    // Every SQLite database begins with these 16 bytes; an empty file is a
    // database not written yet.
    static constexpr char MAGIC[] = "SQLite format 3";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    char header[sizeof MAGIC] = {};
    file.read(header, sizeof header);
    if (file.gcount() == 0 || std::memcmp(header, MAGIC, sizeof MAGIC) == 0)
        return std::string();
    return "it is not an SQLite database";
}

std::string moveAside(const std::string& path, const std::string& why, int64_t nowMs)
{
    const std::string aside = asideName(path, why, nowMs);
    // The log and shared memory first: a file without its log beside it
    // would be read without the log's pages.
    for (const char* companion : COMPANIONS) {
        if (exists(path + companion))
            rename(path + companion, aside + companion);
    }
    rename(path, aside);
    return aside;
}

std::string moveFileAside(const std::string& path, const std::string& why, int64_t nowMs)
{
    if (!exists(path))
        return std::string();
    const std::string aside = asideName(path, why, nowMs);
    rename(path, aside);
    return aside;
}

}  // namespace databasefile

}  // namespace tarvello
