// Fuzz entry point of the simulator's state file: one input is the file's
// text. A text is either refused with a qel exception or taken; a state taken
// writes a text that is taken again with the same devices, and survives
// every command the driver applies to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device/simulatedstate.h"
#include "qel/exception.h"

namespace {

using tarvello::simulator::SimulatedState;

[[noreturn]] void broken(const char* rule, const std::string& input)
{
    std::fprintf(stderr, "state file rule broken: %s\n  input: %s\n", rule, input.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    SimulatedState state;
    try {
        state = SimulatedState::fromText(input);
    } catch (const qel::Exception&) {
        return 0;
    }

    SimulatedState again;
    try {
        again = SimulatedState::fromText(state.toText());
    } catch (const qel::Exception&) {
        broken("the state's own text is taken", input);
    }
    if (again.presentDevices().size() != state.presentDevices().size())
        broken("the state's own text gives the same devices", input);
    state.injectedResult("shutdown");

    for (const auto& [id, device] : again.presentDevices()) {
        if (!state.change(id, {{"vars", "vBattery", qel::JsonValue(12.5)}, {"status", "onBattery", qel::JsonValue(1)}}))
            broken("a present device takes a change", input);
        if (state.present(id) == nullptr)
            broken("a changed device stays present", input);
    }
    return 0;
}
