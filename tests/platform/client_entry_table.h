#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bindings/libclient.h"
#include "qel/json.h"
#include "support/rest_service_stub.h"

// The table of the client library's entry points that talk to the service:
// how each is called, what must reach the service and what comes back. The
// client's tests run it against the stub of the REST interface and against
// the real service.
namespace clienttable {

using tarvello::LibClient;

extern const char* const kLocal;

qel::JsonObject objectOf(const std::string& text);

template <class Record>
Record fromJson(const std::string& text)
{
    Record record;
    record.fromJson(objectOf(text));
    return record;
}

std::string textOf(const qel::JsonObject& json);

template <class Record>
std::string textOf(const Record& record)
{
    return textOf(record.toJson());
}

template <class Map>
std::string mapText(const Map& map)
{
    qel::JsonObject json;
    for (const auto& [key, record] : map)
        json.setValue(key, qel::JsonValue(record.toJson()));
    return textOf(json);
}

std::string listText(const tarvello::LogEntryList& rows);
std::string idsText(const std::vector<std::string>& ids);

// A device with every kind of data set away from its defaults, so that a
// field lost on the way shows.
teststub::StubDevice sampleDevice(const std::string& id, int model);
tarvello::Computer sampleComputer(const std::string& ip);

// What a test service holds, and what the table asks it about. The same cases
// run against any service that can say what it holds and what reached it.
struct Facts {
    teststub::StubData data;
    std::string id;       // the device the table reads and commands
    std::string spareId;  // the device the table removes, last
    std::string computer; // a computer of the service besides the local one
};

Facts sampleFacts();

// One entry point: how it is called, the requests that must reach the
// service and the result the service's data gives.
struct EntryCase {
    std::string entry;
    bool aboutDevice;     // it names the device of the facts
    bool perComputer;     // its route has a per-computer form
    std::function<std::string(LibClient&)> call;  // the result as JSON text; "" for a command
    std::vector<std::string> requests;
    std::string result;
};

// Every entry point that talks to the service, called with `computer` (null
// for the form without one) on the data of `facts`. Stores send the records
// the service holds, so the data stays as it was; the spare device is
// removed last.
std::vector<EntryCase> entryCases(const Facts& facts, const char* computer);

}  // namespace clienttable
