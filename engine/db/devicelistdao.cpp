/*
 * Builds the DEVICELIST column layout once and hands it to the shared table-operations macro,
 * which gives the DAO its reads and writes over that layout. list() adds a whole-table read that
 * keys each device by its id. The idPc column binds the decimal text of `last` on writing, but
 * reads the stored text back into `idPc`.
 */
#include "engine/db/devicelistdao.h"

#include "engine/db/tableaccess.h"
#include "qel/appguard.h"
#include "qel/string.h"

namespace tarvello {

namespace {

const db::KeyedLayout<Device>& deviceListLayout()
{
    // Kept in a function-local static, so every call of the accessor returns the same layout,
    // built on its first call.
    static const db::KeyedLayout<Device> layout = [] {
        // The computer id is the time of the device's first storing.
        db::Column<Device> idPc{"idPc", "TEXT",
                                [](const Device& d) { return qel::Variant(qel::String::intToStr(d.last)); },
                                [](Device& d, const qel::Variant& v) { d.idPc = v.toStr(); }, false};
        return db::deviceKeyedLayout<Device>(
            "DEVICELIST", {db::textColumn<&Device::id>("id", "TEXT PRIMARY KEY"),
                           db::intColumn<&Device::family>("family"), db::intColumn<&Device::model>("model"),
                           db::textColumn<&Device::userName>("userName"), db::textColumn<&Device::userProd>("userProd"),
                           db::textColumn<&Device::version>("version"), idPc, db::llongColumn<&Device::last>("last")});
    }();
    return layout;
}

}  // namespace

TAV_TABLE_DAO_OPERATIONS(DeviceListDAO, Device, deviceListLayout())

std::map<std::string, Device> DeviceListDAO::list() const
{
    const db::KeyedTable<Device> table(fDataBase, fTableName, deviceListLayout());
    qel::SqlQuery query = db::requireDatabase(fDataBase).query(table.selectText());
    query.exec();
    std::map<std::string, Device> devices;
    while (query.next()) {
        // Column 0 is id only because the layout lists id first; moving it would change which
        // value this check and the map key see.
        const std::string id = query.value(0).toStr();
        if (id.empty())
            continue;
        Device device;
        // readRow walks every layout column in order, so fields of Device with no column keep
        // their defaults.
        db::readRow(query, deviceListLayout().columns, device);
        devices[id] = device;
    }
    return devices;
}

}  // namespace tarvello
