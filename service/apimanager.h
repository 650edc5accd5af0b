#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/logentry.h"
#include "qel/json.h"
#include "qel/net/httpjsonresponse.h"
#include "service/localsecrets.h"
#include "service/telvadatabyhost.h"

// The resources of one device, in the order of the routes: the name, the
// parameters that follow the device id, and the same as arguments passed on
// (each list empty or starting with a comma).
#define TARVELLO_API_DEVICE_RESOURCES(X)                                                                    \
    X(delDevice, (), ())                                                                                     \
    X(getDeviceDetail, (), ())                                                                               \
    X(getDeviceConfig, (), ())                                                                               \
    X(putDeviceUser, (, const char* userName, const char* userProd), (, userName, userProd))                 \
    X(putDeviceShutdown, (), ())                                                                             \
    X(delDeviceShutdown, (), ())                                                                             \
    X(putDeviceDischarge, (, int discharge), (, discharge))                                                  \
    X(putDeviceSetICBattery, (, int icBattery), (, icBattery))                                               \
    X(putDeviceSetLineSense, (, int lineSense), (, lineSense))                                               \
    X(putDeviceProgDaskor, (, int status, int restart, long counter), (, status, restart, counter))          \
    X(getDeviceSchedule, (), ())                                                                             \
    X(putDeviceSetSchedule, (, qel::JsonObject body), (, std::move(body)))                                   \
    X(putDeviceChangeColor, (, int red, int green, int blue, bool random), (, red, green, blue, random))      \
    X(putDeviceClearEvents, (), ())                                                                          \
    X(getDeviceLog, (), ())                                                                                  \
    X(getDeviceLogHour, (), ())                                                                              \
    X(getDeviceLogDay, (), ())                                                                               \
    X(getDeviceLogMonth, (), ())                                                                             \
    X(getDeviceMailCfg, (), ())                                                                              \
    X(postDeviceMailCfg, (, qel::JsonObject body), (, std::move(body)))                                      \
    X(putDeviceMailTest, (), ())                                                                             \
    X(delDeviceMailTest, (), ())                                                                             \
    X(getDeviceEventApp, (), ())                                                                             \
    X(postDeviceEventApp, (, qel::JsonObject body), (, std::move(body)))                                     \
    X(getDeviceDialCfg, (), ())                                                                              \
    X(postDeviceDialCfg, (, qel::JsonObject body), (, std::move(body)))                                      \
    X(getDeviceShutCfg, (), ())                                                                              \
    X(postDeviceShutCfg, (, qel::JsonObject body), (, std::move(body)))

// Unwraps a parenthesised list of the table above.
#define TARVELLO_API_SPLICE(...) __VA_ARGS__

// A device resource for this computer, by id text or id string, and for a
// computer named by text or by string.
#define TARVELLO_API_DECLARE_DEVICE_FORMS(name, params, args)                                                   \
    virtual qel::HttpJsonResponse name(const char* id TARVELLO_API_SPLICE params);                              \
    virtual qel::HttpJsonResponse name(const std::string& id TARVELLO_API_SPLICE params);                       \
    virtual qel::HttpJsonResponse name(const char* host, const char* id TARVELLO_API_SPLICE params);            \
    virtual qel::HttpJsonResponse name(const std::string& host, const std::string& id TARVELLO_API_SPLICE params);

namespace tarvello {

class WebServer;

// The resources of the REST interface. Finds the computer and the device in
// the REST server's data cache, calls the service operations the server
// declares, and builds every answer, error answers included.
//
// A host is a computer's address as the data cache keys it; null or empty
// stands for this computer, "127.0.0.1", and any other text is compared
// without case. Ids are compared exactly; a null id reads as the empty one.
// A form without host stands for "127.0.0.1"; a form with strings passes
// their texts; only the text forms with a host do the work.
class ApiManager : public qel::Object {
public:
    explicit ApiManager(WebServer* server);
    ApiManager(const ApiManager&) = delete;
    ApiManager& operator=(const ApiManager&) = delete;
    ~ApiManager() override;

    static const std::string URI_BASE;
    static const std::string URI_VERSION;
    static const std::string URI_TAVCFG;
    static const std::string URI_NOTIFYCFG;
    static const std::string URI_DEVICE_LIST;
    static const std::string URI_DEVICE_DETAIL;
    static const std::string URI_DEVICE_CONFIG_BY_FAMILY;
    static const std::string URI_DEVICE_CONFIG_BY_FAMILY2;
    static const std::string URI_DEVICE_CONFIG;
    static const std::string URI_DEVICE_USER;
    static const std::string URI_DEVICE_DISCHARGE;
    static const std::string URI_DEVICE_ICBATTERY;
    static const std::string URI_DEVICE_LINESENSE;
    static const std::string URI_DEVICE_DASKOR;
    static const std::string URI_DEVICE_SCHEDULE;
    static const std::string URI_DEVICE_SHUTDOWN;
    static const std::string URI_DEVICE_COLOR;
    static const std::string URI_DEVICE_CLEAREVENTS;
    static const std::string URI_DEVICE_LOG;
    static const std::string URI_DEVICE_LOGHOUR;
    static const std::string URI_DEVICE_LOGDAY;
    static const std::string URI_DEVICE_LOGMONTH;
    static const std::string URI_DEVICE_MAILCFG;
    static const std::string URI_DEVICE_MAILTEST;
    static const std::string URI_DEVICE_EVENTAPP;
    static const std::string URI_DEVICE_DIALCFG;
    static const std::string URI_DEVICE_SHUTCFG;
    static const std::string URI_COMPUTER_LIST;
    static const std::string URI_COMPUTER_DETAIL;
    static const std::string URI_DEVICE_LIST_BY_COMPUTER;
    static const std::string URI_DEVICE_DETAIL_BY_COMPUTER;
    static const std::string URI_DEVICE_CONFIG_BY_COMPUTER;
    static const std::string URI_DEVICE_USER_BY_COMPUTER;
    static const std::string URI_DEVICE_SHUTDOWN_BY_COMPUTER;
    static const std::string URI_DEVICE_DISCHARGE_BY_COMPUTER;
    static const std::string URI_DEVICE_ICBATTERY_BY_COMPUTER;
    static const std::string URI_DEVICE_LINESENSE_BY_COMPUTER;
    static const std::string URI_DEVICE_DASKOR_BY_COMPUTER;
    static const std::string URI_DEVICE_SCHEDULE_BY_COMPUTER;
    static const std::string URI_DEVICE_COLOR_BY_COMPUTER;
    static const std::string URI_DEVICE_CLEAREVENTS_BY_COMPUTER;
    static const std::string URI_DEVICE_LOG_BY_COMPUTER;
    static const std::string URI_DEVICE_LOGHOUR_BY_COMPUTER;
    static const std::string URI_DEVICE_LOGDAY_BY_COMPUTER;
    static const std::string URI_DEVICE_LOGMONTH_BY_COMPUTER;
    static const std::string URI_DEVICE_MAILCFG_BY_COMPUTER;
    static const std::string URI_DEVICE_MAILTEST_BY_COMPUTER;
    static const std::string URI_DEVICE_EVENTAPP_BY_COMPUTER;
    static const std::string URI_DEVICE_DIALCFG_BY_COMPUTER;
    static const std::string URI_DEVICE_SHUTCFG_BY_COMPUTER;

    virtual qel::HttpJsonResponse getApiVersion();
    virtual qel::HttpJsonResponse getComputerList();
    virtual qel::HttpJsonResponse getVersion(const char* host);
    virtual qel::HttpJsonResponse getVersion(const std::string& host);
    virtual qel::HttpJsonResponse getDeviceList(const char* host);
    virtual qel::HttpJsonResponse getDeviceList(const std::string& host);

    // Each device resource in four forms; the (host, id, ...) form does the
    // work (see TARVELLO_API_DEVICE_RESOURCES).
    TARVELLO_API_DEVICE_RESOURCES(TARVELLO_API_DECLARE_DEVICE_FORMS)
    // The same for a peer of that audience (see RenderedAnswer); the forms
    // above answer an administrator.
    virtual qel::HttpJsonResponse getDeviceList(const char* host, Audience audience);
    virtual qel::HttpJsonResponse getDeviceDetail(const char* host, const char* id, Audience audience);
    virtual qel::HttpJsonResponse getDeviceConfig(int family, int model);

    // The settings of this computer; a form without host is for LOCAL_HOST.
    virtual qel::HttpJsonResponse postTavCfg(const char* host, qel::JsonObject body);
    virtual qel::HttpJsonResponse postTavCfg(const std::string& host, qel::JsonObject body);
    virtual qel::HttpJsonResponse postTavCfg(qel::JsonObject body);
    virtual qel::HttpJsonResponse getTavCfg(const char* host);
    virtual qel::HttpJsonResponse getTavCfg(const std::string& host);
    virtual qel::HttpJsonResponse getTavCfg();
    virtual qel::HttpJsonResponse postNotifyCfg(const char* host, qel::JsonObject body);
    virtual qel::HttpJsonResponse postNotifyCfg(const std::string& host, qel::JsonObject body);
    virtual qel::HttpJsonResponse postNotifyCfg(qel::JsonObject body);
    virtual qel::HttpJsonResponse getNotifyCfg(const char* host);
    virtual qel::HttpJsonResponse getNotifyCfg(const std::string& host);
    virtual qel::HttpJsonResponse getNotifyCfg();

    // The bodies of GET of one device and of the device list, which the data
    // cache keeps rendered (see RenderedAnswer).
    static std::string deviceDetailBody(const TelvaData& data, Audience audience);
    static std::string deviceListBody(const std::map<std::string, TelvaData>& devices);
    // An error answer with its "cause", a word a client explains in its own
    // words (the English "error" is for people reading the answer).
    static qel::HttpJsonResponse errorWithCause(int status, const std::string& error, const std::string& cause);

private:
    // A service call on behalf of one host: gets the host text the service
    // is to see.
    using HostCall = std::function<void(const char* serviceHost)>;
    using LogRead = std::function<std::vector<LogEntry>()>;
    using Visit = std::function<void(const std::string& hostKey, const TelvaData& data)>;
    using EntryVisit = std::function<void(const TelvaDataCache::value_type& entry, const std::string& id)>;

    // Finds the host's entry and the device under the cache lock and runs
    // `visit` on them there; false with the 404 answer when either is missing.
    bool visitDevice(const char* host, const char* id, qel::HttpJsonResponse& answer, const Visit& visit) const;
    // The same, given the host's whole entry and the id the device has in it.
    bool visitDeviceEntry(const char* host, const char* id, qel::HttpJsonResponse& answer,
                          const EntryVisit& visit) const;
    // A command or settings write: the device must be in the cache; the
    // service is called without the cache lock, for the host it names. A
    // shutdown that stands against it is answered 409 with its cause.
    qel::HttpJsonResponse write(const char* host, const char* id, int status, const HostCall& call) const;
    // A read of a record the service keeps for a device in the cache.
    qel::HttpJsonResponse serviceRead(const char* host, const char* id,
                                      const std::function<qel::JsonObject()>& read) const;
    qel::HttpJsonResponse logRead(const char* host, const char* id, const LogRead& read) const;
    // The general and notification settings exist for this computer only.
    qel::HttpJsonResponse settingsRead(const char* host, const std::function<qel::JsonObject()>& read) const;
    qel::HttpJsonResponse settingsWrite(const char* host, qel::JsonObject body,
                                        const std::function<void(const qel::JsonObject&)>& store) const;
    // The host text the service acts on: this computer's own address stands
    // for this computer, so a write through it reaches the engine.
    std::string serviceHost(const std::string& hostKey) const;
    bool isThisComputer(const std::string& normalisedHost) const;

    WebServer* fServer;
};

}  // namespace tarvello
