#pragma once

#include "engine/db/tabledao.h"
#include "model/clientconfig.h"
#include "model/tavconfig.h"

// The engine's two single-row settings tables, keyed by the integer id 1.
// `get` and `del` take the id as text ("1"); an empty text finds no row.
namespace tarvello {

// Table TAVCFG: the general settings.
class TavCfgDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(TavCfgDAO, TavConfig)
};

// Table NOTIFYCFG: the notification settings.
class NotifyCfgDAO : public qel::Object {
    TAV_TABLE_DAO_INTERFACE(NotifyCfgDAO, NotifyConfig)
};

}  // namespace tarvello
