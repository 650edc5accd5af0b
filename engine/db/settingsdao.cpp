/*
 * Defines the layouts of two single-row settings tables, TAVCFG and NOTIFYCFG, through one helper,
 * and expands the shared DAO operations over each. Both layouts are function-local statics built
 * on their accessor's first call, and both share the helper's key test and error texts.
 */
#include "engine/db/settingsdao.h"

#include "engine/db/tableaccess.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

const char* const TABLE_ID_NULL = "Error: Table ID is null.";
const char* const DEVICE_ID_NULL = "Error: Device ID is null.";

// A single-row table: the integer key 1 and unsigned settings.
template <class Record>
db::KeyedLayout<Record> singleRowLayout(const char* defaultName, std::vector<db::Column<Record>> columns)
{
    // A record whose id is 0 counts as having no key; the flag and the three error texts fill
    // KeyedLayout's remaining fields by position.
    return {defaultName,  std::move(columns), [](const Record& record) { return record.id == 0; },
            true,         TABLE_ID_NULL,      DEVICE_ID_NULL,
            TABLE_ID_NULL};
}

const db::KeyedLayout<TavConfig>& tavCfgLayout()
{
    static const db::KeyedLayout<TavConfig> layout = singleRowLayout<TavConfig>(
        "TAVCFG",
        {db::intColumn<&TavConfig::id>("id", "INTEGER PRIMARY KEY"), db::intColumn<&TavConfig::detect>("detect"),
         db::intColumn<&TavConfig::theme>("theme"), db::intColumn<&TavConfig::style>("listStyle")});
    return layout;
}

const db::KeyedLayout<NotifyConfig>& notifyCfgLayout()
{
    static const db::KeyedLayout<NotifyConfig> layout = singleRowLayout<NotifyConfig>(
        "NOTIFYCFG",
        {db::intColumn<&NotifyConfig::id>("id", "INTEGER PRIMARY KEY"), db::intColumn<&NotifyConfig::option>("option"),
         db::intColumn<&NotifyConfig::valPercent>("valPercent"), db::intColumn<&NotifyConfig::valSecond>("valSecond")});
    return layout;
}

}  // namespace

// Each line expands the shared DAO operations for one table over its layout accessor.
TAV_TABLE_DAO_OPERATIONS(TavCfgDAO, TavConfig, tavCfgLayout())
TAV_TABLE_DAO_OPERATIONS(NotifyCfgDAO, NotifyConfig, notifyCfgLayout())

}  // namespace tarvello
