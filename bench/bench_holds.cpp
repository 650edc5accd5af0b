// How soon a fresh local client of the service is answered while one
// program holds all 128 local places with an answer always going: the holds
// of tests/haltagent/system/loopflood_test.cpp, timed, which those tests
// bound only by "answered within 5 s". Beside them, the same fresh GETs of
// the service with no hold, and of bare libmicrohttpd (the service's
// threading model, no quota) answering the bytes the service answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baremhdserver.h"
#include "support/connection_flood.h"
#include "support/holds.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";
// The places the service lets one user of this computer hold: a hold of
// the benchmark's user takes them all.
constexpr int PER_USER = 64;
// Fresh GETs per row, one after another.
constexpr int FRESH_GETS = 20;

// One service with a simulated UPS in a staged install directory, for every
// row; stopped at the end of the program.
class StagedService {
public:
    StagedService() : fUps(fDir)
    {
        raiseDescriptorLimit();
        fUps.write({sandbox::SimulatedUps::device("SIM1200001")});
        fService.emplace(fDir, "tavsvc");
        fAnswers = sandbox::waitForService(fDir, *fService);
    }
    bool answers() const { return fAnswers; }
    uint16_t port() const { return static_cast<uint16_t>(fDir.port()); }

private:
    sandbox::InstallDir fDir;
    sandbox::SimulatedUps fUps;
    std::optional<sandbox::Program> fService;
    bool fAnswers = false;
};

StagedService& service()
{
    static StagedService staged;
    return staged;
}

// Times FRESH_GETS fresh GET /mon to `port` as the benchmark's iterations:
// `answered`, the median and the slowest of those answered within 5 s.
void timeFreshGets(benchmark::State& state, uint16_t port)
{
    TimedGets all;
    for (auto _ : state) {
        const TimedGets one = timeGets(1, clientSocket, LOOPBACK, port, LOCKED_OUT_AFTER);
        all.answeredMs.insert(all.answeredMs.end(), one.answeredMs.begin(), one.answeredMs.end());
        all.unanswered += one.unanswered;
    }
    std::sort(all.answeredMs.begin(), all.answeredMs.end());
    state.counters["answered"] = static_cast<double>(all.answeredMs.size());
    state.counters["p50_ms"] = all.medianMs();
    state.counters["max_ms"] = all.slowestMs();
}

// How one program holds every place of its user, as the system tests do.
enum class Hold { None, ChartFile, Options, RefusedPost, SettingsWrite };

std::optional<ConnectionFlood::Pipeline> pipelineOf(Hold hold)
{
    const auto smallAnswers = [](SmallAnswers requests) {
        return smallAnswersHold(requests, bodyOfGet(service().port(), GENERAL_SETTINGS));
    };
    switch (hold) {
    case Hold::None:
        break;
    case Hold::ChartFile:
        return chartFileHold(512 * 1024);
    case Hold::Options:
        return smallAnswers(SmallAnswers::Options);
    case Hold::RefusedPost:
        return smallAnswers(SmallAnswers::RefusedPost);
    case Hold::SettingsWrite:
        return smallAnswers(SmallAnswers::SettingsWrite);
    }
    return std::nullopt;
}

// The service while one program holds every place of its user in the manner given.
void BM_ServiceHeld(benchmark::State& state, Hold manner)
{
    if (!service().answers()) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::optional<ConnectionFlood> flood;
    if (const std::optional<ConnectionFlood::Pipeline> hold = pipelineOf(manner)) {
        flood.emplace(ConnectionFlood::localSocket, *hold, std::vector<std::string>{LOOPBACK}, LOOPBACK,
                      service().port(), PER_USER, 120s);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (flood->settled() < PER_USER && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        if (flood->settled() < PER_USER) {
            state.SkipWithError("the hold did not settle within 30 s");
            return;
        }
    }
    timeFreshGets(state, service().port());
}

// Bare libmicrohttpd answering every request with the service's answer to
// GET /mon, in its chunked coding.
void BM_BareLibrary(benchmark::State& state)
{
    if (!service().answers()) {
        state.SkipWithError("the service did not start");
        return;
    }
    const BareMhdServer bare(bodyOfGet(service().port(), "/mon"), "QelRestServer/1.0", true);
    if (bare.port() == 0) {
        state.SkipWithError("the bare server did not start");
        return;
    }
    timeFreshGets(state, static_cast<uint16_t>(bare.port()));
}

#define TAV_HOLD_BENCHMARK(name, hold)                                                                            \
    BENCHMARK_CAPTURE(BM_ServiceHeld, name, hold)->Iterations(FRESH_GETS)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BareLibrary)->Iterations(FRESH_GETS)->UseRealTime()->Unit(benchmark::kMillisecond);
TAV_HOLD_BENCHMARK(noHold, Hold::None);
TAV_HOLD_BENCHMARK(chartFile, Hold::ChartFile);
TAV_HOLD_BENCHMARK(options, Hold::Options);
TAV_HOLD_BENCHMARK(refusedPost, Hold::RefusedPost);
TAV_HOLD_BENCHMARK(settingsWrite, Hold::SettingsWrite);

}  // namespace
