#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/db/sqldatabase.h"
#include "qel/exception.h"
#include "qel/variant.h"

// What the table-access classes share: the checks every operation starts
// with, statement texts built from a table's column list, binding and
// reading rows by that list. Values are always bound, never spliced into a
// statement; the only text spliced in is a table name the classes know.
namespace tarvello::db {

// The database, or "Error: NULL database." (-200).
const qel::SqlDataBase& requireDatabase(const qel::SqlDataBase* database);

// The table name for a name given at construction: the default for a null or
// empty one, otherwise the name upper-cased, which must be one of `known`
// (-202 "Error: Unknown table <NAME>." otherwise).
std::string tableNameFor(const char* given, const char* defaultName, const std::vector<std::string>& known);

// Whether one of the database's user tables, upper-cased, has this name.
bool tableExists(const qel::SqlDataBase* database, const std::string& table);

// A write that must have changed a row and changed none: a trigger may ignore
// it (RAISE(IGNORE)), and SQLite still reports success. A DataException (-330)
// then, so that the caller keeps what it meant to store.
void requireChangedRow(int changed, const std::string& table);

// The names joined by ", ", each between `before` and `after`.
std::string joined(const std::vector<std::string>& names, const char* before = "", const char* after = "");

// Prepared statements kept for reuse on the rows a table gets every few
// seconds. They belong to one connection: after the database has been
// connected or opened anew they are prepared again.
class StatementCache {
public:
    qel::SqlQuery& prepared(const qel::SqlDataBase& database, const std::string& sql);

private:
    unsigned long long fGeneration = 0;
    std::map<std::string, qel::SqlQuery> fStatements;
};

// One column of a table and the record field it holds.
template <class Record>
struct Column {
    const char* name;
    const char* type;  // as the table's definition gives it
    qel::Variant (*bind)(const Record& record);
    void (*read)(Record& record, const qel::Variant& value);
    bool updated = true;  // rewritten by an update of the row
};

template <class Record>
void readRow(const qel::SqlQuery& query, const std::vector<Column<Record>>& columns, Record& record)
{
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].read(record, query.value(static_cast<int>(i)));
}

template <class Record>
std::vector<std::string> columnNames(const std::vector<Column<Record>>& columns)
{
    std::vector<std::string> names;
    for (const Column<Record>& column : columns)
        names.push_back(column.name);
    return names;
}

// Column factories over a record's member.
template <class T>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
    using Record = R;
};
template <auto Field>
using RecordOf = typename MemberOf<decltype(Field)>::Record;

// Text, bound and read as text.
template <auto Field>
Column<RecordOf<Field>> textColumn(const char* name, const char* type = "TEXT")
{
    using R = RecordOf<Field>;
    return {name, type, [](const R& r) { return qel::Variant(r.*Field); },
            [](R& r, const qel::Variant& v) { r.*Field = v.toStr(); }};
}

// A signed or unsigned 32-bit number, bound as its own type, read with
// toInt(): an unsigned value above the signed range comes back unchanged.
template <auto Field>
Column<RecordOf<Field>> intColumn(const char* name, const char* type = "INTEGER")
{
    using R = RecordOf<Field>;
    using T = std::remove_reference_t<decltype(std::declval<R&>().*Field)>;
    return {name, type, [](const R& r) { return qel::Variant(r.*Field); },
            [](R& r, const qel::Variant& v) { r.*Field = static_cast<T>(v.toInt()); }};
}

// A 64-bit number, bound and read as such.
template <auto Field>
Column<RecordOf<Field>> llongColumn(const char* name)
{
    using R = RecordOf<Field>;
    return {name, "INTEGER", [](const R& r) { return qel::Variant(static_cast<long long>(r.*Field)); },
            [](R& r, const qel::Variant& v) { r.*Field = v.toLLong(); }};
}

// A flag, stored as 0 or 1.
template <auto Field>
Column<RecordOf<Field>> flagColumn(const char* name)
{
    using R = RecordOf<Field>;
    return {name, "INTEGER", [](const R& r) { return qel::Variant(r.*Field); },
            [](R& r, const qel::Variant& v) { r.*Field = v.toBool(); }};
}

// An unsigned switch that reads back as 0 or 1, whatever was stored.
template <auto Field>
Column<RecordOf<Field>> switchColumn(const char* name)
{
    using R = RecordOf<Field>;
    return {name, "INTEGER", [](const R& r) { return qel::Variant(r.*Field); },
            [](R& r, const qel::Variant& v) { r.*Field = v.toBool() ? 1 : 0; }};
}

// How a table keyed by `id` is laid out and checks its keys.
template <class Record>
struct KeyedLayout {
    const char* defaultName;
    std::vector<Column<Record>> columns;  // "id" first
    bool (*lacksKey)(const Record& record);
    // An integer key is looked up by its text: an empty text then finds no
    // row, and only a null one is refused.
    bool integerKey;
    const char* getIdError;
    const char* delIdError;
    const char* recordIdError;
    // The blanks before FROM in the read and before WHERE in the update.
    const char* gap = " ";
    // The update rewrites the key with itself too.
    bool updateSetsKey = false;
};

template <class Record>
bool lacksTextId(const Record& record)
{
    return record.id.empty();
}

// The layout of a table keyed by a device id: an empty id is refused
// everywhere with "Error: Device ID is empty.".
template <class Record>
KeyedLayout<Record> deviceKeyedLayout(const char* defaultName, std::vector<Column<Record>> columns)
{
    const char* const empty = "Error: Device ID is empty.";
    return {defaultName, std::move(columns), lacksTextId<Record>, false, empty, empty, empty};
}

// The operations of a table keyed by `id`, over one layout. Each operation
// checks the database, then the id, before it prepares anything.
template <class Record>
class KeyedTable {
public:
    KeyedTable(const qel::SqlDataBase* database, const std::string& name, const KeyedLayout<Record>& layout)
        : fDataBase(database), fName(name), fLayout(layout)
    {
    }

    std::string createText() const
    {
        std::vector<std::string> definitions;
        for (const Column<Record>& column : fLayout.columns)
            definitions.push_back(std::string(column.name) + " " + column.type);
        return "CREATE TABLE " + fName + " ( " + joined(definitions) + ")";
    }

    std::string selectText() const
    {
        return "SELECT " + joined(columnNames(fLayout.columns)) + fLayout.gap + "FROM " + fName;
    }

    void create() const { requireDatabase(fDataBase).query(createText()).exec(); }

    Record get(const char* id) const
    {
        Record record;
        qel::SqlQuery query = keyQuery(selectText() + " WHERE id = :id", id, fLayout.getIdError);
        if (query.first())
            readRow(query, fLayout.columns, record);
        return record;
    }

    void del(const char* id) const { keyQuery("DELETE FROM " + fName + " WHERE id = :id", id, fLayout.delIdError); }

    // The rows the statement changed.
    int insert(const Record& record) const
    {
        const qel::SqlDataBase& database = checkedRecord(record);
        const std::vector<std::string> names = columnNames(fLayout.columns);
        qel::SqlQuery query =
            database.query("INSERT INTO " + fName + " (" + joined(names) + ") VALUES (" + joined(names, ":") + ")");
        bindColumns(query, record, false);
        return query.exec();
    }

    // The rows the statement changed: none for a missing row.
    int update(const Record& record) const
    {
        const qel::SqlDataBase& database = checkedRecord(record);
        std::vector<std::string> assignments;
        for (size_t i = fLayout.updateSetsKey ? 0 : 1; i < fLayout.columns.size(); ++i) {
            if (fLayout.columns[i].updated)
                assignments.push_back(std::string(fLayout.columns[i].name) + " = :" + fLayout.columns[i].name);
        }
        qel::SqlQuery query =
            database.query("UPDATE " + fName + " SET " + joined(assignments) + fLayout.gap + "WHERE id = :id");
        bindColumns(query, record, true);
        return query.exec();
    }

    // The executed query for the record's key, on its row when there is one.
    qel::SqlQuery findKey(const Record& record) const
    {
        const qel::SqlDataBase& database = checkedRecord(record);
        qel::SqlQuery query = database.query("SELECT id FROM " + fName + " WHERE id = :id");
        query.bind(":id", fLayout.columns.front().bind(record));
        query.exec();
        return query;
    }

private:
    // Runs `sql` with ":id" bound to the id text.
    qel::SqlQuery keyQuery(const std::string& sql, const char* id, const char* idError) const
    {
        const qel::SqlDataBase& database = requireDatabase(fDataBase);
        if (id == nullptr || (*id == '\0' && !fLayout.integerKey))
            throw qel::InvalidArgumentException(idError);
        qel::SqlQuery query = database.query(sql);
        query.bind(":id", qel::Variant(id));
        query.exec();
        return query;
    }

    const qel::SqlDataBase& checkedRecord(const Record& record) const
    {
        const qel::SqlDataBase& database = requireDatabase(fDataBase);
        if (fLayout.lacksKey(record))
            throw qel::InvalidArgumentException(fLayout.recordIdError);
        return database;
    }

    // ":id" first, then every other column in order; an update binds only
    // what it rewrites.
    void bindColumns(qel::SqlQuery& query, const Record& record, bool forUpdate) const
    {
        for (const Column<Record>& column : fLayout.columns) {
            if (!forUpdate || column.updated || &column == &fLayout.columns.front())
                query.bind(std::string(":") + column.name, column.bind(record));
        }
    }

    const qel::SqlDataBase* fDataBase;
    const std::string& fName;
    const KeyedLayout<Record>& fLayout;
};

}  // namespace tarvello::db

// The definitions of a class declared with TAV_TABLE_DAO_INTERFACE, over the
// class's KeyedLayout; the std::string overloads go through the virtual
// table to the C-string ones.
#define TAV_TABLE_DAO_OPERATIONS(Class, Record, layout)                                                              \
    Class::Class(const qel::SqlDataBase& db, const char* name)                                                       \
        : fDataBase(&db), fTableName(tarvello::db::tableNameFor(name, (layout).defaultName, {(layout).defaultName})) \
    {                                                                                                                \
    }                                                                                                                \
    Class::Class(const qel::SqlDataBase& db, const std::string& name) : Class(db, name.c_str()) {}                   \
    Class::~Class() = default;                                                                                       \
    bool Class::tableExists() const                                                                                  \
    {                                                                                                                \
        return tarvello::db::tableExists(fDataBase, fTableName);                                                     \
    }                                                                                                                \
    void Class::createTable()                                                                                        \
    {                                                                                                                \
        tarvello::db::KeyedTable<Record>(fDataBase, fTableName, layout).create();                                    \
    }                                                                                                                \
    std::string Class::tableName() const                                                                             \
    {                                                                                                                \
        return fTableName;                                                                                           \
    }                                                                                                                \
    Record Class::get(const char* id) const                                                                          \
    {                                                                                                                \
        return tarvello::db::KeyedTable<Record>(fDataBase, fTableName, layout).get(id);                              \
    }                                                                                                                \
    Record Class::get(const std::string& id) const                                                                   \
    {                                                                                                                \
        return get(id.c_str());                                                                                      \
    }                                                                                                                \
    void Class::del(const char* id)                                                                                  \
    {                                                                                                                \
        tarvello::db::KeyedTable<Record>(fDataBase, fTableName, layout).del(id);                                     \
    }                                                                                                                \
    void Class::del(const std::string& id)                                                                           \
    {                                                                                                                \
        del(id.c_str());                                                                                             \
    }                                                                                                                \
    void Class::insert(const Record& record)                                                                         \
    {                                                                                                                \
        tarvello::db::KeyedTable<Record>(fDataBase, fTableName, layout).insert(record);                              \
    }                                                                                                                \
    void Class::update(const Record& record)                                                                         \
    {                                                                                                                \
        tarvello::db::KeyedTable<Record>(fDataBase, fTableName, layout).update(record);                              \
    }                                                                                                                \
    void Class::insertOrUpdate(const Record& record)                                                                 \
    {                                                                                                                \
        const tarvello::db::KeyedTable<Record> table(fDataBase, fTableName, layout);                                 \
        /* The existence query stays open until the chosen write has returned. */                                    \
        qel::SqlQuery existing = table.findKey(record);                                                              \
        const int changed = existing.first() ? table.update(record) : table.insert(record);                          \
        tarvello::db::requireChangedRow(changed, fTableName);                                                        \
    }
