#pragma once

#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/db/sqldatabase.h"

// Fails the test when Qt wrote anything to the console while it ran, its
// fixture's connections going away included: the storage is to stay quiet.
class QuietQt : public ::testing::Test {
protected:
    QuietQt() { fPrevious = qInstallMessageHandler(record); }
    ~QuietQt() override
    {
        qInstallMessageHandler(fPrevious);
        std::lock_guard<std::mutex> lock(fLock);
        EXPECT_TRUE(fMessages.empty()) << fMessages.front();
        fMessages.clear();
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> lock(fLock);
        fMessages.push_back(text.toStdString());
    }

    QtMessageHandler fPrevious;
    inline static std::mutex fLock;
    inline static std::vector<std::string> fMessages;
};

// The engine's settings for an SQLite file.
inline qel::SqlDataBaseConfig configFor(const std::string& file)
{
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = file;
    return config;
}

// A database file "telva.db" in a temporary directory of its own, open, and
// a second connection to the same file that sees only what was committed, as
// another program reading the file would.
class DatabaseFixture : public QuietQt {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        db.connect(configFor(path()));
        db.open();
        observer.connect(configFor(path()));
        observer.open();
    }

    std::string path() const { return fDir.filePath("telva.db").toStdString(); }

    // The first column of every row the observer reads.
    std::vector<qel::Variant> observe(const std::string& sql)
    {
        qel::SqlQuery query = observer.query(sql);
        query.exec();
        std::vector<qel::Variant> values;
        while (query.next())
            values.push_back(query.value(0));
        return values;
    }

    long long observeCount(const std::string& table)
    {
        return observe("SELECT count(*) FROM " + table).at(0).toLLong();
    }

    // The CREATE TABLE text the file keeps for the table.
    std::string storedDefinition(const std::string& table)
    {
        qel::SqlQuery query = observer.query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
        query.bind(0, qel::Variant(table));
        query.exec();
        return query.next() ? query.value(0).toStr() : std::string();
    }

    QTemporaryDir fDir;
    // Shared, for the observer to read what it committed.
    qel::SqlDataBase db{qel::SqlLocking::Shared};
    qel::SqlDataBase observer{qel::SqlLocking::Shared};
};
