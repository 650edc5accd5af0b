/*
 * Describes each per-device settings table (SCHEDULE, MAILCFG, EVENTAPP, DIALCFG, SHUTCFG) as a
 * column layout and expands the shared DAO operations over each one. Every layout is a
 * function-local static built on its accessor's first call. Each column pairs a bind lambda
 * (record to Variant) with a read lambda (Variant to record), and layout order is the table's
 * column order. Most layouts come from deviceKeyedLayout; SCHEDULE states every field itself, and
 * SHUTCFG changes one field of the generated layout before it is frozen.
 */
#include "engine/db/devicesettingsdao.h"

#include "engine/db/tableaccess.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

using db::flagColumn;
using db::intColumn;
using db::switchColumn;
using db::textColumn;

// An event time in seconds: read as a 64-bit number, of which the low 32
// bits are kept.
template <auto Field>
db::Column<DeviceEventApp> eventTimeColumn(const char* name)
{
    // The bound value is the field unchanged, while reading truncates to 32 bits: a stored
    // 4294967297 (2^32 + 1) reads back as 1.
    return {name, "INTEGER", [](const DeviceEventApp& r) { return qel::Variant(r.*Field); },
            [](DeviceEventApp& r, const qel::Variant& v) { r.*Field = static_cast<uint32_t>(v.toLLong()); }};
}

// Recipient `Index` of the mail's `to` list: a list with fewer entries
// stores an empty text for it; reading appends it to the list.
template <size_t Index>
db::Column<DeviceMailCfg> recipientColumn(const char* name)
{
    // Reading appends, so the five recipient columns must be read in index order into an empty
    // list. For example, a record whose `to` holds "a" and "b" stores "a", "b", "", "", "" and
    // reads back five entries, three of them empty.
    return {name, "TEXT",
            [](const DeviceMailCfg& r) { return qel::Variant(Index < r.to.size() ? r.to[Index] : std::string()); },
            [](DeviceMailCfg& r, const qel::Variant& v) { r.to.push_back(v.toStr()); }};
}

// Given whole rather than through deviceKeyedLayout: lacksTextId decides when a record has no key,
// and the arguments after it fill KeyedLayout's remaining fields by position, so their order must
// match that type's field order.
const db::KeyedLayout<DeviceSchedule>& scheduleLayout()
{
    static const db::KeyedLayout<DeviceSchedule> layout{
        "SCHEDULE",
        {textColumn<&DeviceSchedule::id>("id", "TEXT PRIMARY KEY"), intColumn<&DeviceSchedule::idList>("idList"),
         intColumn<&DeviceSchedule::status>("status"), intColumn<&DeviceSchedule::activeDay>("activeDay"),
         flagColumn<&DeviceSchedule::specific>("specific"), intColumn<&DeviceSchedule::year>("year"),
         intColumn<&DeviceSchedule::month>("month"), intColumn<&DeviceSchedule::day>("day"),
         intColumn<&DeviceSchedule::hourOn>("hourOn"), intColumn<&DeviceSchedule::minOn>("minOn"),
         intColumn<&DeviceSchedule::utcOn>("utcOn"), intColumn<&DeviceSchedule::hourOff>("hourOff"),
         intColumn<&DeviceSchedule::minOff>("minOff"), intColumn<&DeviceSchedule::utcOff>("utcOff"),
         intColumn<&DeviceSchedule::allWeekDay>("allWeekDay"), intColumn<&DeviceSchedule::allMonth>("allMonth")},
        db::lacksTextId<DeviceSchedule>,
        false,
        "Error: Table ID is null.",
        "Error: Device ID is null.",
        "Error: Table ID is null.",
        " ",
        true};
    return layout;
}

const db::KeyedLayout<DeviceMailCfg>& mailCfgLayout()
{
    static const db::KeyedLayout<DeviceMailCfg> layout = db::deviceKeyedLayout<DeviceMailCfg>(
        "MAILCFG",
        {textColumn<&DeviceMailCfg::id>("id", "TEXT PRIMARY KEY"), textColumn<&DeviceMailCfg::server>("server"),
         intColumn<&DeviceMailCfg::port>("port"), textColumn<&DeviceMailCfg::from>("_from"),
         intColumn<&DeviceMailCfg::auth>("auth"), textColumn<&DeviceMailCfg::username>("username"),
         textColumn<&DeviceMailCfg::password>("password"), intColumn<&DeviceMailCfg::secure>("secure"),
         intColumn<&DeviceMailCfg::enable>("enable"), recipientColumn<0>("to1"), recipientColumn<1>("to2"),
         recipientColumn<2>("to3"), recipientColumn<3>("to4"), recipientColumn<4>("to5")});
    return layout;
}

// Expands to a time column and an id column for pair n, each followed by a comma, so
// TAV_EVENT_PAIRS can list every pair inside one braced list after the id column.
#define TAV_EVENT_PAIR_COLUMNS(n)                                   \
    eventTimeColumn<&DeviceEventApp::dateEvent##n>("dateEvent" #n), \
        intColumn<&DeviceEventApp::idEvent##n>("idEvent" #n),

const db::KeyedLayout<DeviceEventApp>& eventAppLayout()
{
    static const db::KeyedLayout<DeviceEventApp> layout = db::deviceKeyedLayout<DeviceEventApp>(
        "EVENTAPP",
        {textColumn<&DeviceEventApp::id>("id", "TEXT PRIMARY KEY"), TAV_EVENT_PAIRS(TAV_EVENT_PAIR_COLUMNS)});
    return layout;
}

#undef TAV_EVENT_PAIR_COLUMNS

// Each phone expands to a leading comma and a text column named after the member, which is why the
// list after outputTmr is written without a comma of its own.
#define TAV_PHONE_COLUMN(member) , textColumn<&DeviceDialCfg::member>(#member)

const db::KeyedLayout<DeviceDialCfg>& dialerCfgLayout()
{
    static const db::KeyedLayout<DeviceDialCfg> layout = db::deviceKeyedLayout<DeviceDialCfg>(
        "DIALCFG", {textColumn<&DeviceDialCfg::id>("id", "TEXT PRIMARY KEY"),
                    intColumn<&DeviceDialCfg::trigger>("trigger"), intColumn<&DeviceDialCfg::triggerTmr>("triggerTmr"),
                    intColumn<&DeviceDialCfg::outputTmr>("outputTmr") TAV_DIAL_PHONES(TAV_PHONE_COLUMN)});
    return layout;
}

#undef TAV_PHONE_COLUMN

const db::KeyedLayout<DeviceShutCfg>& shutCfgLayout()
{
    // Built in a lambda so the generated layout can still be changed before it becomes the const
    // static.
    static const db::KeyedLayout<DeviceShutCfg> layout = [] {
        db::KeyedLayout<DeviceShutCfg> shut = db::deviceKeyedLayout<DeviceShutCfg>(
            "SHUTCFG",
            {textColumn<&DeviceShutCfg::id>("id", "TEXT PRIMARY KEY"), intColumn<&DeviceShutCfg::enabled>("enabled"),
             intColumn<&DeviceShutCfg::counterManual>("counterManual"),
             intColumn<&DeviceShutCfg::counterOpBattery>("counterOpBattery"),
             intColumn<&DeviceShutCfg::counterLoBattery>("counterLoBattery"),
             intColumn<&DeviceShutCfg::counterFailure>("counterFailure"),
             intColumn<&DeviceShutCfg::counterTimer>("counterTimer"),
             intColumn<&DeviceShutCfg::counterBatLevel>("counterBatLevel"),
             intColumn<&DeviceShutCfg::remCtrlDelay>("remCtrlDelay"),
             switchColumn<&DeviceShutCfg::devShutEnabled>("devShutEnabled"),
             switchColumn<&DeviceShutCfg::devStandByKeep>("devStandByKeep"),
             intColumn<&DeviceShutCfg::devShutTimer>("devShutTimer"),
             intColumn<&DeviceShutCfg::cliShutEnabled>("cliShutEnabled"),
             intColumn<&DeviceShutCfg::cliHibernate>("cliHibernate"),
             intColumn<&DeviceShutCfg::cliShutTimer>("cliShutTimer"), textColumn<&DeviceShutCfg::cliRun>("cliRun")});
        // This table's read and update have always had two blanks before
        // FROM and WHERE; the texts show in error messages and stay so.
        shut.gap = "  ";
        return shut;
    }();
    return layout;
}

}  // namespace

// Each line expands the shared DAO operations for one table over its layout accessor.
TAV_TABLE_DAO_OPERATIONS(ScheduleDAO, DeviceSchedule, scheduleLayout())
TAV_TABLE_DAO_OPERATIONS(MailCfgDAO, DeviceMailCfg, mailCfgLayout())
TAV_TABLE_DAO_OPERATIONS(EventAppDAO, DeviceEventApp, eventAppLayout())
TAV_TABLE_DAO_OPERATIONS(DialerCfgDAO, DeviceDialCfg, dialerCfgLayout())
TAV_TABLE_DAO_OPERATIONS(ShutCfgDAO, DeviceShutCfg, shutCfgLayout())

}  // namespace tarvello
