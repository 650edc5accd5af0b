#pragma once

// Every record of the data model that the client operations exchange.
#include "model/clientconfig.h"
#include "model/countdown.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "model/telvaconfig.h"
#include "model/telvadata.h"
