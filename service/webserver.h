#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/clientconfig.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "model/telvadata.h"
#include "qel/exception.h"
#include "qel/net/httpjsonresponse.h"
#include "qel/net/restserver.h"
#include "service/administrators.h"
#include "service/apimanager.h"
#include "service/requestlog.h"
#include "service/telvadatabyhost.h"

namespace tarvello {

// What getDeviceConfig(family, model) throws for a family and model the
// catalogue does not list: a question answered 404, not a failure.
class ModelNotListed : public qel::NotFoundException {
public:
    using qel::NotFoundException::NotFoundException;
};

// The REST server of the service: the routes under "/mon", the data cache the
// service's refresh fills, and the service operations the routes lead to,
// which a subclass carries out. Paths that no route takes are answered from
// the web page's static files; a method that a path's routes do not take is
// answered 405 in JSON, with the path's methods in Allow, as is OPTIONS
// anywhere (the gate's refusal).
//
// Every request first passes the RequestGate: only an administrator of this
// computer (see Administrators) may change anything, and a web page of
// another origin open in a browser on this computer may change nothing
// either. A refused request is answered with an "error" body, and a
// "cause" where it has one, before it reaches a route or the static files.
// Its log line, like every line a request causes, goes through the server's
// RequestLog. The secrets (the mail password, the command the shutdown
// agent runs as root) go only to an administrator's connection: the answers
// to other users of this computer, and to a connection whose owner was not
// shown, hold them as null, those to other computers not at all (see
// Audience); a settings write that sends one back as null keeps the stored
// one. Every route answers JSON; a failure of the
// service answers 500 with an "error" body, a cancel too late for the
// shutdown 409 with the "error" and its "cause".
//
// The handlers run on the server's thread and use the subclass's operations,
// so a subclass stops the server in its own destructor.
class WebServer : public qel::RestServer {
public:
    using Request = qel::HttpServerRequest;
    using Response = qel::HttpServerResponse;
    using Params = std::map<std::string, std::string>;

    static constexpr const char* LOCAL_HOST = "127.0.0.1";
    static constexpr const char* MON_VERSION = "8.10.0";
    static constexpr const char* API_VERSION = "1.1";
    static constexpr const char* SERVER_NAME = "Tarvello/8.10.0";

    WebServer();
    ~WebServer() override;

    void handler(Request& request, qel::HttpServerEvent event, Response& response) override;
    // A method the path's routes do not take: 405 with the path's methods in
    // Allow and an "error" body.
    void methodNotAllowed(Request& request, const std::vector<qel::HttpServerMethod>& allowed,
                          Response& response) override;
    // The kinds of the refusals' lines, apart for this computer (counted
    // per user that owns the client's socket, since any local program can
    // use any loopback address) and for other computers (per address), so
    // that a flood from the LAN cannot hide a refusal on this computer.
    static const RequestLog::Kind REFUSALS_HERE;
    static const RequestLog::Kind REFUSALS_FROM_AFAR;
    // Writes refused because their connection's owner may not administer:
    // a kind of their own, counted per owner, so that other refusals here
    // cannot hide them, nor they other refusals.
    static const RequestLog::Kind REFUSALS_NOT_ADMINISTRATOR;

    // A request that changes anything, or reads a secret, goes on only once
    // its connection's owner is judged: whether that owner may administer
    // (root, the service's user, a member of Administrators::GROUP).
    // judgeOwner() runs on a thread that serves no connection: it may wait
    // for the system's list of the user's groups.
    bool needsOwnerVerdict(const Request& request) override;
    bool judgeOwner(uid_t owner) override;
    // Where the membership of a user in the administrators' group is looked
    // up; the system's by default. Set before the server starts.
    void setGroupMembership(Administrators::Membership membership);

    // A connection the quota refused, or closed to give its place to a
    // newcomer, has no request to answer with a refusal: it is told by a
    // line of its own, so that a client kept out leaves a trace. These kinds
    // are counted by group, as the refused requests' are, and apart from
    // them.
    void quotaActed(QuotaAction action, const qel::ConnectionPeer& peer, const std::string& address) override;
    static const RequestLog::Kind CONNECTIONS_REFUSED_HERE;
    static const RequestLog::Kind CONNECTIONS_REFUSED_FROM_AFAR;
    static const RequestLog::Kind PLACES_TAKEN_HERE;
    static const RequestLog::Kind PLACES_TAKEN_FROM_AFAR;

    // What the server cannot do as it should (see qel::HttpServer) goes to
    // standard error and to the service's log, where an administrator looks
    // for the cause of a client kept out.
    void serverWarning(const std::string& text) override;

    // The one cap of the lines that requests cause, written on the service's
    // logger; the service's operations write theirs through it too.
    RequestLog& requestLog() { return fRequestLog; }
    // Writes the counts of request lines whose minute is over; for work that
    // runs anyway, so that no timer of its own wakes the service.
    void flushRequestLog();

    // Writes the answer with its status and header lines as "application/json".
    virtual void sendResponse(const qel::HttpJsonResponse& answer, Request& request, Response& response);

    virtual void getApiVersionHandler(Request& request, Params& params, Response& response);
    virtual void getComputerListHandler(Request& request, Params& params, Response& response);
    virtual void getVersionHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceListHandler(Request& request, Params& params, Response& response);
    virtual void delDeviceHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceDetailHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceConfigHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceUserHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceConfigByFamHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceShutdownHandler(Request& request, Params& params, Response& response);
    virtual void delDeviceShutdownHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceDischargeHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceSetICBatteryHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceSetLineSenseHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceProgDaskorHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceScheduleHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceScheduleHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceChangeColorHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceClearEventsHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceLogHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceLogHourHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceLogDayHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceLogMonthHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceMailConfigHandler(Request& request, Params& params, Response& response);
    virtual void postDeviceMailConfigHandler(Request& request, Params& params, Response& response);
    virtual void putDeviceMailTestHandler(Request& request, Params& params, Response& response);
    virtual void delDeviceMailTestHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceEventAppHandler(Request& request, Params& params, Response& response);
    virtual void postDeviceEventAppHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceDialCfgHandler(Request& request, Params& params, Response& response);
    virtual void postDeviceDialCfgHandler(Request& request, Params& params, Response& response);
    virtual void getDeviceShutCfgHandler(Request& request, Params& params, Response& response);
    virtual void postDeviceShutCfgHandler(Request& request, Params& params, Response& response);
    virtual void getTavCfgHandler(Request& request, Params& params, Response& response);
    virtual void postTavCfgHandler(Request& request, Params& params, Response& response);
    virtual void getNotifyCfgHandler(Request& request, Params& params, Response& response);
    virtual void postNotifyCfgHandler(Request& request, Params& params, Response& response);

    // The service operations. The host names the computer the request was
    // for; the service acts only for LOCAL_HOST. Failures are qel exceptions.
    virtual void delDevice(const char* host, const char* id) = 0;
    virtual void putDeviceUser(const char* host, const char* id, const char* userName, const char* userProd) = 0;
    virtual void putDeviceShutdown(const char* host, const char* id) = 0;
    virtual void delDeviceShutdown(const char* host, const char* id) = 0;
    virtual void putDeviceDischarge(const char* host, const char* id, int discharge) = 0;
    virtual void putDeviceSetICBattery(const char* host, const char* id, int icBattery) = 0;
    virtual void putDeviceSetLineSense(const char* host, const char* id, int lineSense) = 0;
    virtual void putDeviceProgDaskor(const char* host, const char* id, int status, int restart, long counter) = 0;
    virtual DeviceSchedule getDeviceSchedule(const char* host, const char* id) = 0;
    virtual void putDeviceSetSchedule(const char* host, const char* id, qel::JsonObject body) = 0;
    virtual void putDeviceChangeColor(const char* host, const char* id, int red, int green, int blue,
                                      bool random) = 0;
    virtual void putDeviceClearEvents(const char* host, const char* id) = 0;
    virtual DeviceConfig getDeviceConfig(int family, int model) = 0;
    virtual std::map<std::string, Computer> getComputerList() = 0;
    virtual std::vector<LogEntry> getDeviceLog(const char* host, const char* id) = 0;
    virtual std::vector<LogEntry> getDeviceLogHour(const char* host, const char* id) = 0;
    virtual std::vector<LogEntry> getDeviceLogDay(const char* host, const char* id) = 0;
    virtual std::vector<LogEntry> getDeviceLogMonth(const char* host, const char* id) = 0;
    virtual DeviceMailCfg getDeviceMailCfg(const char* host, const char* id) = 0;
    virtual void postDeviceMailCfg(const char* host, const char* id, qel::JsonObject body) = 0;
    virtual void putDeviceMailTest(const char* host, const char* id) = 0;
    virtual void delDeviceMailTest(const char* host, const char* id) = 0;
    virtual DeviceEventApp getDeviceEventApp(const char* host, const char* id) = 0;
    virtual void postDeviceEventApp(const char* host, const char* id, qel::JsonObject body) = 0;
    virtual DeviceDialCfg getDeviceDialCfg(const char* host, const char* id) = 0;
    virtual void postDeviceDialCfg(const char* host, const char* id, qel::JsonObject body) = 0;
    virtual DeviceShutCfg getDeviceShutCfg(const char* host, const char* id) = 0;
    virtual void postDeviceShutCfg(const char* host, const char* id, qel::JsonObject body) = 0;
    virtual TavConfig getTavCfg(const char* host) = 0;
    virtual void postTavCfg(const char* host, qel::JsonObject body) = 0;
    virtual NotifyConfig getNotifyCfg(const char* host) = 0;
    virtual void postNotifyCfg(const char* host, qel::JsonObject body) = 0;

    // This computer's record: versions, system, name, address, port and the
    // time the server started.
    virtual Computer version() const;

    // The data cache. A null or empty host is LOCAL_HOST, as is a form
    // without host; a null or empty id changes nothing. Changes and reads
    // take the cache lock.
    virtual void updateData(const char* host, const char* id, const TelvaData& data);
    virtual void updateData(const std::string& host, const std::string& id, const TelvaData& data);
    virtual void updateData(const char* id, const TelvaData& data);
    virtual void updateData(const std::string& id, const TelvaData& data);
    virtual void updateData(const char* host, const Computer& computer);
    virtual void updateData(const std::string& host, const Computer& computer);
    virtual void updateData(const Computer& computer);
    // Replaces every device of the host, so that a device the engine no
    // longer lists leaves the cache.
    void updateDevices(const char* host, const std::map<std::string, TelvaData>& devices);
    void updateDevices(const std::string& host, const std::map<std::string, TelvaData>& devices);
    // The same devices for several host keys of one computer, which then
    // share their rendered answers.
    void updateDevices(const std::vector<std::string>& hosts, const std::map<std::string, TelvaData>& devices);
    // Gives each of the hosts the computer's record and, when there are
    // devices, replaces every device of each, all under one hold of the
    // cache lock: no read finds one host's record without its devices, or
    // one name of the computer refreshed and another not.
    // The devices are taken over, not copied. `read` is the number of the
    // read of the engine they come from (nextRead()): a device read again
    // since, by showDeviceRead(), keeps that newer reading and countdown.
    void updateHosts(const std::vector<std::string>& hosts, const Computer& computer,
                     std::optional<std::map<std::string, TelvaData>> devices, uint64_t read = 0);
    // The device's shutdown policy, under every host that lists the device.
    void updatePolicy(const std::string& id, const DeviceShutCfg& policy);
    // Numbers the reads of the engine in the order they begin: taken before
    // a read, it tells which of two copies of a device is the newer.
    uint64_t nextRead();
    // The device's reading and deciding countdown, read again after a
    // command, under every host that lists the device; nothing when the
    // cache holds a copy of a later read.
    void showDeviceRead(const std::string& id, const Device& state, const Regressive& countdown, uint64_t read);
    virtual void clearData();
    virtual void clearData(const char* host);
    virtual void clearData(const std::string& host);
    // Runs `read` on the cache under the cache lock.
    void readCache(const std::function<void(const TelvaDataCache&)>& read) const;

    // Empty the cache; start() and start(port) also note the start time and
    // have the cache filled before the port accepts. Each does nothing while
    // the server runs.
    void start() override;
    void start(unsigned int port) override;
    void start(qel::HttpListener listener);
    // Starts with TLS (see qel::HttpServer::startSsl) and keeps the start
    // time as it was.
    void startSsl(unsigned int port, const std::string& certificate, const std::string& key) override;
    void stop() override;

protected:
    // Called by start() on an empty cache, before the port accepts, so that
    // the first request finds what it puts there. port() is the port asked
    // for: a port the system chooses is known only once start() returns.
    virtual void primeCache();

private:
    void registerRoutes();
    template <class Change>
    void changeHost(const char* host, Change change);
    // Gives each of the hosts the computer's record and the devices, those
    // given, under one hold of the cache lock; the answers are shared and
    // rendered from `devices` itself.
    void refreshHosts(const std::vector<std::string>& hosts, const Computer* computer,
                      std::shared_ptr<const std::map<std::string, TelvaData>> devices, uint64_t read);
    // Under the cache lock: the devices of a read with the newer reading and
    // countdown of every one read again since; null when none was.
    std::shared_ptr<const std::map<std::string, TelvaData>> withNewerReads(
        const std::vector<std::string>& hosts, const std::map<std::string, TelvaData>& devices, uint64_t read) const;

    mutable std::mutex fCacheLock;
    TelvaDataCache fCache;
    // By device id, the number of the read its copies in the cache come from.
    std::map<std::string, uint64_t> fDeviceReads;
    std::atomic<uint64_t> fReads{0};
    ApiManager fApi;
    RequestLog fRequestLog;
    Administrators fAdministrators;
    int64_t fStartTime = 0;
    // Set while startSsl() starts through start().
    bool fKeepStartTime = false;
    std::string fOsName;
};

}  // namespace tarvello
