/*
 * Tests DeviceListDAO against the fixture's SQLite file, with a new "devicelist" table created for
 * each test. Devices are written through the DAO and read back either through the DAO or by
 * counting rows on the observer connection. The device() helper fills every field, including some
 * that are not stored, so a round trip shows which fields survive. The tests cover what comes back
 * after storing, the computer id fixed by the first storing, the ordering and filtering of list(),
 * and the results for missing, duplicate and empty ids.
 */
#include <gtest/gtest.h>

#include <string>

#include "database_fixture.h"
#include "engine/db/devicelistdao.h"
#include "support/expect_failure.h"

namespace {

using tarvello::Device;
using tarvello::DeviceListDAO;

class DeviceList : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        devices.createTable();
    }

    // Both kinds of quote and non-ASCII text in userName and userProd check that texts reach the
    // table intact; idPc is set so the read-back shows that its stored value does not come from
    // this field.
    static Device device(const char* id, long long last)
    {
        Device d;
        d.id = id;
        d.family = 2;
        d.model = 17;
        d.userName = "Sala 'servidores' \"A\"";
        d.userProd = "Nobreak ✓ ação";
        d.version = "";
        d.idPc = "whatever it carried";
        d.last = last;
        d.vars.vInput = 127.5f;  // not stored
        d.flags.connected = true;
        return d;
    }

    // The table name is lower case here, but the observer counts rows in "DEVICELIST", which works
    // because SQLite matches table names without regard to case.
    DeviceListDAO devices{db, "devicelist"};
};

// Only the identity, the user's texts, the computer id and the last
// reading are stored.
TEST_F(DeviceList, ADeviceComesBackWithItsStoredFields)
{
    const Device stored = device("SMS0000001", 1712345678901);
    devices.insertOrUpdate(stored);

    const Device read = devices.get("SMS0000001");
    EXPECT_EQ(read.id, stored.id);
    EXPECT_EQ(read.family, 2);
    EXPECT_EQ(read.model, 17);
    EXPECT_EQ(read.userName, stored.userName);
    EXPECT_EQ(read.userProd, stored.userProd);
    EXPECT_EQ(read.version, "");
    // idPc comes back as the decimal text of last, 1712345678901, and not as "whatever it
    // carried".
    EXPECT_EQ(read.idPc, "1712345678901");  // the time of its first storing
    EXPECT_EQ(read.last, 1712345678901);
    EXPECT_EQ(read.vars.vInput, Device().vars.vInput);
    EXPECT_FALSE(read.flags.connected);
}

TEST_F(DeviceList, AnUpdateKeepsTheComputerIdOfTheFirstStoring)
{
    Device d = device("SMS0000001", 1000000000123);
    devices.insertOrUpdate(d);
    d.last = 1999999999999;
    d.userName = "renamed";
    // A family of -1 is stored and read back as an ordinary value.
    d.family = -1;
    devices.insertOrUpdate(d);

    const Device read = devices.get(std::string("SMS0000001"));
    // idPc keeps the text of the first last, 1000000000123, even though last is now 1999999999999.
    EXPECT_EQ(read.idPc, "1000000000123");
    EXPECT_EQ(read.last, 1999999999999);
    EXPECT_EQ(read.userName, "renamed");
    EXPECT_EQ(read.family, -1);
    // A count of 1 shows that the second insertOrUpdate replaced the row instead of adding one.
    EXPECT_EQ(observeCount("DEVICELIST"), 1);
}

TEST_F(DeviceList, ListHoldsEveryDeviceButThoseWithoutAnId)
{
    EXPECT_TRUE(devices.list().empty());
    devices.insert(device("SMS0000002", 2));
    devices.insert(device("SMS0000001", 1));
    // Raw SQL inserts an empty-id row that the DAO's own id check would refuse, so list() has a
    // row it must skip.
    db.query("INSERT INTO DEVICELIST (id, family) VALUES ('', 3)").exec();

    const std::map<std::string, Device> all = devices.list();
    ASSERT_EQ(all.size(), 2u);
    // The map is ordered by id, so SMS0000001 comes first even though it was inserted second; the
    // "2" on the other device shows that insert also sets idPc from last.
    EXPECT_EQ(all.begin()->first, "SMS0000001");
    EXPECT_EQ(all.begin()->second.last, 1);
    EXPECT_EQ(all.rbegin()->second.idPc, "2");
}

TEST_F(DeviceList, MissingRowsDuplicatesAndEmptyIds)
{
    // get() on a missing id returns a default Device with an empty id and -1 family and model, not
    // a failure.
    const Device none = devices.get("NOSUCHUPS0");
    EXPECT_EQ(none.id, "");
    EXPECT_EQ(none.family, -1);
    EXPECT_EQ(none.model, -1);
    // update() and del() on a missing row fail silently.
    devices.update(device("NOSUCHUPS0", 5));
    devices.del("NOSUCHUPS0");
    EXPECT_EQ(observeCount("DEVICELIST"), 0);

    devices.insert(device("SMS0000001", 1));
    // A second insert with the same id fails with -330, and the check that follows shows the first
    // row's last is left at 1.
    expectFailureStartingWith([&] { devices.insert(device("SMS0000001", 2)); }, -330, "Error executing query. ");
    EXPECT_EQ(devices.get("SMS0000001").last, 1);

    // Both a null pointer and an empty string are refused with -202 before any row is touched.
    for (const char* id : {static_cast<const char*>(nullptr), ""}) {
        expectFailure([&] { devices.get(id); }, -202, "Error: Device ID is empty.");
        expectFailure([&] { devices.del(id); }, -202, "Error: Device ID is empty.");
    }
    expectFailure([&] { devices.insertOrUpdate(device("", 1)); }, -202, "Error: Device ID is empty.");
    devices.del(std::string("SMS0000001"));
    EXPECT_EQ(observeCount("DEVICELIST"), 0);
}

}  // namespace
