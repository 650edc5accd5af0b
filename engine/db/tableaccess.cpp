/*
 * Provides the helpers that the table classes share: a null-database check, a table-name check
 * against the names the code knows, a lookup among the database's user tables, a check that a
 * write changed a row, joining of names into statement text, and a cache of prepared statements.
 * The cache keys statements by their SQL text and keeps them only while the database's generation
 * stays the same.
 */
#include "engine/db/tableaccess.h"

#include <algorithm>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/string.h"

namespace tarvello::db {

const qel::SqlDataBase& requireDatabase(const qel::SqlDataBase* database)
{
    if (database == nullptr)
        throw qel::NullPointerException("Error: NULL database.");
    return *database;
}

std::string tableNameFor(const char* given, const char* defaultName, const std::vector<std::string>& known)
{
    if (given == nullptr || *given == '\0')
        return defaultName;
    // The name is spliced into every statement of the table, so it can only
    // be one the code itself names.
    std::string name = qel::String::toUpper(given);
    // The given name is upper-cased but `known` is compared as it is, so only its upper-case
    // entries can ever match: "tavcfg" passes only when `known` holds "TAVCFG".
    if (std::find(known.begin(), known.end(), name) == known.end())
        throw qel::InvalidArgumentException("Error: Unknown table <" + name + ">.");
    return name;
}

bool tableExists(const qel::SqlDataBase* database, const std::string& table)
{
    for (const std::string& name : requireDatabase(database).tables(qel::SQL_TABLES)) {
        // Only the listed names are upper-cased, so `table` must come in upper case to match.
        if (qel::String::toUpper(name) == table)
            return true;
    }
    return false;
}

void requireChangedRow(int changed, const std::string& table)
{
    if (changed == 0)
        throw qel::DataException("Error executing query. The write to <" + table +
                                 "> changed no row: the database ignored it.");
}

std::string joined(const std::vector<std::string>& names, const char* before, const char* after)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += ", ";
        text += before + name + after;
    }
    return text;
}

qel::SqlQuery& StatementCache::prepared(const qel::SqlDataBase& database, const std::string& sql)
{
    // Closing ends the statements too; preparing anew then reports it.
    const unsigned long long generation = database.generation();
    // generation() remakes the connection first when it is called from another thread. A closed
    // database also clears the cache, so the next query() throws instead of handing back a dead
    // statement.
    if (generation != fGeneration || !database.isOpen()) {
        fStatements.clear();
        fGeneration = generation;
    }
    auto found = fStatements.find(sql);
    if (found == fStatements.end())
        found = fStatements.emplace(sql, database.query(sql)).first;
    return found->second;
}

}  // namespace tarvello::db
