/*
 * Turns each tick's reading of the service's devices into one user message per device. read copies
 * the client's devices, countdowns and shutdown settings into fDeviceData; compare diffs each kept
 * device against its state from the tick before, writes status lines in table order and takes its
 * countdown text from shutdownText. fEventStatus and fShutdownStarted carry per-device state
 * across ticks.
 */
#include "notifier/devicewatch.h"

#include "bindings/clientmanager.h"
#include "bindings/clientrecords.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "qel/string.h"

namespace tarvello {

namespace {

const std::string LOG_PREFIX = "Notify: <onTimer> ";

// A text that some change brings, shown only when its condition holds.
enum class Gate {
    // The device is connected and not starting up.
    Ready,
    // The device is connected.
    Connected,
};

// A row of STATUS_ON_TEXTS: isSet reads one bit of the changed flags, and gate picks the device
// condition compare checks first.
struct StatusText {
    bool (*isSet)(const DeviceFlags&);
    const char* text;
    Gate gate;
};

#define TAV_STATUS(flag, text, gate) {[](const DeviceFlags& f) -> bool { return f.flag; }, text, Gate::gate}
// Status bits turned on, in the order their texts are written.
const StatusText STATUS_ON_TEXTS[] = {
    TAV_STATUS(opWarning, "Modo Atenção", Ready),
    TAV_STATUS(opStartup, "Inicializando", Connected),
    TAV_STATUS(opStandBy, "Modo Stand-by", Ready),
    TAV_STATUS(opBattery, "Modo Bateria", Ready),
    TAV_STATUS(loFInput, "Frequência de Rede anormal", Ready),
    TAV_STATUS(hiFInput, "Frequência de Rede anormal", Ready),
    TAV_STATUS(loVInput, "Tensão de Rede baixa", Ready),
    TAV_STATUS(hiVInput, "Tensão de Rede alta", Ready),
    TAV_STATUS(noSyncInput, "Falha de Sincronismo", Ready),
    TAV_STATUS(loBattery, "Bateria Baixa", Ready),
    TAV_STATUS(noiseInput, "Distúrbios na Rede Elétrica", Ready),
    TAV_STATUS(remoteControlActive, "Controle Remoto acionado", Ready),
    TAV_STATUS(shutdownTimerActive, "Contagem regressiva ativada", Ready),
};
#undef TAV_STATUS

struct FaultText {
    bool (*isSet)(const DeviceFailFlags&);
    const char* text;
};

#define TAV_FAULT(flag, text) {[](const DeviceFailFlags& f) -> bool { return f.flag; }, text}
// Fault bits turned on, in the order their texts are written.
const FaultText FAULT_ON_TEXTS[] = {
    TAV_FAULT(overtemp, "Falha de Sobretemperatura"),
    TAV_FAULT(internal, "Falha Interna"),
    TAV_FAULT(endBattery, "Fim de Bateria"),
    TAV_FAULT(overload, "Sobrecarga na saída"),
    TAV_FAULT(shortcircuit, "Curto-circuito na saída"),
    TAV_FAULT(abnormalVOutput, "Tensão de saída anormal"),
    TAV_FAULT(abnormalVBattery, "Tensão de bateria anormal"),
    TAV_FAULT(inverter, "Falha de inversor"),
    TAV_FAULT(loVInput, "Tensão de rede muito baixa"),
    TAV_FAULT(hiPOutput, "Potência de saída muito alta"),
    TAV_FAULT(tiristor, "Falha de Tiristor"),
    TAV_FAULT(fan, "Ventilador anormal"),
};
#undef TAV_FAULT

const char* const SECONDS_FORMAT = "O equipamento será desligado em %d segundos.\r\nMotivo: %s.\r\n";
const char* const MINUTES_FORMAT = "O equipamento será desligado em %d minutos.\r\nMotivo: %s.\r\n";
const char* const UNKNOWN_CAUSE_FORMAT = "O equipamento será desligado.\r\nMotivo: %s.\r\n";
const char* const UNKNOWN_CAUSE = "Desconhecido";
const char* const SHUTDOWN_STARTED = "O desligamento foi iniciado.\r\n";
const char* const SHUTDOWN_CANCELLED = "O desligamento foi cancelado.\r\n";
const char* const BACK_ON_MAINS = "Nobreak retornou ao modo Rede";
const char* const LINK_LOST = "Sem comunicação com o nobreak.";

// The text of a countdown that starts: its cause and its configured length
// (minutes for the battery-time cause, seconds for the others).
struct CountdownText {
    ShutdownCause cause;
    const char* reason;
    const char* format;
    // Points at the DeviceShutCfg field that holds this cause's length, read as settings.*length
    // in countdownStartText.
    uint32_t DeviceShutCfg::*length;
};

const CountdownText COUNTDOWN_TEXTS[] = {
    {ShutdownCause::Manual, "Manual", SECONDS_FORMAT, &DeviceShutCfg::counterManual},
    {ShutdownCause::EndAutonomy, "Tempo de autonomia", MINUTES_FORMAT, &DeviceShutCfg::counterOpBattery},
    {ShutdownCause::LoBattery, "Bateria baixa", SECONDS_FORMAT, &DeviceShutCfg::counterLoBattery},
    {ShutdownCause::Failure, "Fim de bateria/Falha", SECONDS_FORMAT, &DeviceShutCfg::counterFailure},
    {ShutdownCause::Scheduled, "Agendado/Night-Off", SECONDS_FORMAT, &DeviceShutCfg::counterTimer},
    {ShutdownCause::Daskor, "Daskor", SECONDS_FORMAT, &DeviceShutCfg::counterDasko},
};

// Example: cause EndAutonomy with counterOpBattery at 10 formats the minutes text with 10 and that
// row's reason; a cause with no row falls through to the text without a length.
std::string countdownStartText(ShutdownCause cause, const DeviceShutCfg& settings)
{
    for (const CountdownText& row : COUNTDOWN_TEXTS) {
        if (row.cause == cause)
            return qel::String::format(row.format, static_cast<int>(settings.*row.length), row.reason);
    }
    return qel::String::format(UNKNOWN_CAUSE_FORMAT, UNKNOWN_CAUSE);
}

// Lines of one message, one text per line.
class Lines {
public:
    // A newline goes only between texts, so one text gives no line break and no text gives an
    // empty string, which hasMessage reads as no status text.
    void add(const char* text)
    {
        if (!fText.empty())
            fText += "\n";
        fText += text;
    }
    const std::string& text() const { return fText; }

private:
    std::string fText;
};

// opCheckup counts here though it has no text of its own, so its ending can also bring the
// back-on-mains line.
bool anyOperatingMode(const DeviceFlags& flags)
{
    return flags.opStartup || flags.opBattery || flags.opCheckup || flags.opStandBy || flags.opWarning;
}

}  // namespace

std::vector<NotifyMessage> DeviceWatch::collect(ClientManagerBase& client, qel::Logger& logger)
{
    std::vector<NotifyMessage> messages;
    // A failed or empty read returns no messages at all, so devices kept from earlier ticks are
    // not compared this tick either.
    if (!read(client, logger))
        return messages;
    for (auto& [id, entry] : fDeviceData)
        messages.push_back(compare(id, entry, logger));
    return messages;
}

void DeviceWatch::forgetDevices()
{
    fDeviceData.clear();
}

bool DeviceWatch::read(ClientManagerBase& client, qel::Logger& logger)
{
    DeviceMap devices;
    try {
        devices = client.devices();
    } catch (const qel::Exception& e) {
        logger.error(LOG_PREFIX + "Error calling devices in libCLient: " + e.getMessage());
        return false;
    }
    if (devices.empty())
        return false;
    try {
        for (const auto& [id, device] : devices) {
            // operator[] adds a device seen for the first time with a default entry, whose
            // previous state is then the default record.
            TelvaData& entry = fDeviceData[id];
            entry.actualState = device;
            entry.actualRegressive = client.counter(id.c_str());
            entry.shutCfg = client.devShutdownConfig(id.c_str());
        }
    } catch (const qel::Exception& e) {
        logger.error(LOG_PREFIX + "Error getting device list: " + e.getMessage());
        // One failed call drops every kept state, so the next successful read compares each device
        // with a default previous state.
        fDeviceData.clear();
        return false;
    }
    return true;
}

NotifyMessage DeviceWatch::compare(const std::string& id, TelvaData& entry, qel::Logger& logger)
{
    const Device& current = entry.actualState;
    const Device& previous = entry.oldState;
    const bool connected = current.flags.connected;
    // A device starting up is connected but not ready: only rows gated Connected get through.
    const bool ready = connected && !current.flags.opStartup;

    // The records' texts are built only for a log that writes them.
    if (logger.writes(qel::LOG_LEVEL_TRACE)) {
        logger.trace(LOG_PREFIX + "actual: {" + current.toStr() + "}");
        logger.trace(LOG_PREFIX + "last  : {" + previous.toStr() + "}");
    }

    TelvaFlagsComparator changes;
    changes.update(previous, current);
    Lines lines;
    EventStatus& link = fEventStatus[id];

    const DeviceFlags on = changes.getFlagsOn();
    // The link coming back ends any pending loss count, so a drop shorter than the count is never
    // reported.
    if (on.connected)
        link.clear();
    for (const StatusText& row : STATUS_ON_TEXTS) {
        // Example: opBattery turning on while connected and not starting up adds the battery line;
        // the same change during startup adds nothing.
        if (row.isSet(on) && (row.gate == Gate::Connected ? connected : ready))
            lines.add(row.text);
    }

    const DeviceFlags off = changes.getFlagsOff();
    if (off.connected) {
        link.lost = true;
        link.count = 0;
    }
    // Example: opBattery going off while connected with no mode bit left set adds the
    // back-on-mains line; if opWarning is still set, nothing is added.
    if (anyOperatingMode(off) && connected && !anyOperatingMode(current.flags))
        lines.add(BACK_ON_MAINS);

    const DeviceFailFlags failOn = changes.getFailOn();
    for (const FaultText& row : FAULT_ON_TEXTS) {
        if (row.isSet(failOn) && ready)
            lines.add(row.text);
    }

    const std::string shutdown = shutdownText(id, entry, ready);

    // The count starts in the tick the loss is seen, since the loss set count to 0 just above: a
    // loss seen at tick T is reported once, at tick T+19.
    if (link.lost && ++link.count == LINK_LOSS_TICKS) {
        link.lost = false;
        lines.add(LINK_LOST);
    }

    NotifyMessage message(current.userProd + " (" + current.userName + ")", lines.text(), shutdown);
    // Copying the state only after the message is built makes the next tick diff against this one.
    entry.oldState = entry.actualState;
    entry.oldRegressive = entry.actualRegressive;
    return message;
}

std::string DeviceWatch::shutdownText(const std::string& id, const TelvaData& entry, bool gate)
{
    // A countdown change while the device is not ready is dropped, and fShutdownStarted is left
    // untouched.
    if (!gate)
        return {};
    const int64_t now = entry.actualRegressive.value();
    const int64_t before = entry.oldRegressive.value();
    // Only -1 before counts as a start; a move from one positive value to another adds nothing.
    if (now >= 1 && before == -1)
        return countdownStartText(entry.actualRegressive.cause(), entry.shutCfg);
    if (now == 0 && before >= 0) {
        fShutdownStarted[id] = true;
        return {};
    }
    // Example: 30, then 0, then -1 gives the started text; 30 then -1 directly gives the cancelled
    // text. The flag is reset either way.
    if (now == -1 && before >= 0) {
        bool& started = fShutdownStarted[id];
        const bool reachedZero = started;
        started = false;
        return reachedZero ? SHUTDOWN_STARTED : SHUTDOWN_CANCELLED;
    }
    return {};
}

}  // namespace tarvello
