#pragma once

#include <string>

#include "engine/db/sqldatabase.h"
#include "qel/object.h"

// The interface of a table-access class whose rows are keyed by the column
// `id`: one object per table, holding the engine's database (not owned; it
// must outlive the object) and the table's name in upper case. The name given
// at construction is upper-cased, a null or empty one gives the table's
// default name, and a name the class does not know is refused (-202).
// Failures are qel exceptions: a null database -200, a missing id -202,
// anything the database refuses -330.

// Construction and the single-row reads.
#define TAV_TABLE_DAO_READS(Class, Record)                      \
public:                                                         \
    Class(const qel::SqlDataBase& db, const char* name);        \
    Class(const qel::SqlDataBase& db, const std::string& name); \
    ~Class() override;                                          \
    /* Whether the database has a user table of this name. */   \
    virtual bool tableExists() const;                           \
    /* Fails when the table exists: ask tableExists() first. */ \
    virtual void createTable();                                 \
    virtual std::string tableName() const;                      \
    /* The row of the id, or a default record when none. */     \
    virtual Record get(const char* id) const;                   \
    virtual Record get(const std::string& id) const;

// The writes, then the members.
#define TAV_TABLE_DAO_WRITES(Record)                     \
public:                                                  \
    /* A missing row is no error. */                     \
    virtual void del(const char* id);                    \
    virtual void del(const std::string& id);             \
    /* Fails when the key is stored already. */          \
    virtual void insert(const Record& record);           \
    /* A missing row changes nothing and is no error. */ \
    virtual void update(const Record& record);           \
    /* Fails (-330) when it changed no row. */           \
    virtual void insertOrUpdate(const Record& record);   \
                                                         \
private:                                                 \
    const qel::SqlDataBase* fDataBase;                   \
    std::string fTableName;

#define TAV_TABLE_DAO_INTERFACE(Class, Record) \
    TAV_TABLE_DAO_READS(Class, Record)         \
    TAV_TABLE_DAO_WRITES(Record)
