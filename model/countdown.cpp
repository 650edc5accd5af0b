/*
 * Runs shutdown countdowns against the system tick. A Regressive stores its start tick and length
 * and turns them into a remaining time on update. value() reports -1 whenever the countdown is
 * inactive. RegressiveCounter holds one Regressive per counted cause in an ordered map filled by
 * its constructor. Per-cause calls go through find(), calls for all entries go through forEach(),
 * which swallows exceptions, and deciding() picks the active entry with the least time left. The
 * At variants take the tick as an argument instead of reading the clock.
 */
#include "model/countdown.h"

#include <vector>

#include "model/enumtext.h"
#include "model/jsonfield.h"
#include "model/textform.h"
#include "qel/appguard.h"
#include "qel/system.h"

namespace tarvello {

namespace {

// These map each numeric cause value to its name.
constexpr EnumName CAUSE_NAMES[] = {{0, "None"},    {1, "Manual"},    {2, "EndAutonomy"}, {3, "LoBattery"},
                                    {4, "Failure"}, {5, "Scheduled"}, {6, "Daskor"}};

// None is left out, so the counter never has an entry for it.
constexpr ShutdownCause COUNTED_CAUSES[] = {ShutdownCause::Manual,  ShutdownCause::EndAutonomy,
                                            ShutdownCause::LoBattery, ShutdownCause::Failure,
                                            ShutdownCause::Scheduled, ShutdownCause::Daskor};

std::string causeName(ShutdownCause cause)
{
    return enumText(cause, CAUSE_NAMES);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ShutdownCause cause)
{
    return printEnum(out, cause, CAUSE_NAMES);
}

// ---- Regressive

Regressive::Regressive() = default;

// The other fields keep their idle defaults.
Regressive::Regressive(ShutdownCause cause) : fCause(cause) {}

Regressive::Regressive(const Regressive& other) = default;

Regressive::~Regressive() = default;

Regressive Regressive::create(ShutdownCause cause)
{
    return Regressive(cause);
}

Regressive& Regressive::operator=(const Regressive& other) = default;

void Regressive::start(unsigned long length)
{
    startAt(length, qel::System::getSystemTick());
}

void Regressive::startAt(unsigned long length, uint64_t tick)
{
    // An active countdown ignores start(), even at zero. A disabled one is inactive, so start()
    // restarts it.
    if (fActive) {
        return;
    }
    // A new run clears the mark of an earlier one.
    fInShutdown = false;
    fMax = length;
    fValue = static_cast<int64_t>(length);
    fInitial = tick;
    fActive = true;
}

void Regressive::update()
{
    updateAt(qel::System::getSystemTick());
}

void Regressive::updateAt(uint64_t tick)
{
    // Zero is final until a reset. An inactive countdown is not recomputed.
    if (!fActive || fValue == 0) {
        return;
    }
    // Modular 64-bit arithmetic: a clock set back yields more than max, as
    // the wall clock says; never a negative remainder.
    const auto remaining = static_cast<int64_t>(fMax - (tick - fInitial));
    fValue = remaining < 0 ? 0 : remaining;
}

void Regressive::shiftStart(int64_t ms)
{
    // A value of 0 or more marks a started countdown. An idle one, at -1, is left alone.
    if (fValue >= 0) {
        // A negative ms wraps into a subtraction. For example, a clock moved forward by 10000
        // moves initial by 10000, so tick minus initial is unchanged.
        fInitial += static_cast<uint64_t>(ms);  // modular, like the ticks themselves
    }
}

void Regressive::reset()
{
    fActive = false;
    // These values put the countdown back to idle, as after construction.
    fValue = -1;
    fMax = 0;
    fInitial = 0;
    fInShutdown = false;
}

void Regressive::disable()
{
    // Value, max and start tick are kept. After enable(), the next update counts the time spent
    // disabled.
    fActive = false;
}

void Regressive::enable()
{
    fActive = true;
}

int64_t Regressive::value() const
{
    // While inactive, the stored value survives but is reported as -1; storedValue() still reads
    // it.
    return fActive ? fValue : -1;
}

ShutdownCause Regressive::cause() const
{
    return fCause;
}

std::string Regressive::causeAsStr() const
{
    return causeName(fCause);
}

std::string Regressive::toString() const
{
    // The cause is printed as a number here, unlike the name used by the counter's text.
    return joinItems({std::string("active=") + (fActive ? "1" : "0"),
                      "cause=" + std::to_string(static_cast<int32_t>(fCause)), "value=" + std::to_string(fValue),
                      "max=" + std::to_string(fMax), "initial=" + std::to_string(fInitial),
                      std::string("inShutdown=") + (fInShutdown ? "1" : "0")},
                     ",") +
           "\n";
}

Regressive& Regressive::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    // max and initial are not in the JSON, so a read countdown has both at 0.
    reset();
    fCause = read<ShutdownCause>(json, "cause");
    fActive = read<bool>(json, "active");
    fValue = read<int64_t>(json, "value");
    fInShutdown = read<bool>(json, "inShutdown");
    return *this;
}

qel::JsonObject Regressive::toJson() const
{
    qel::JsonObject json;
    json.setValue("cause", qel::JsonValue(static_cast<int32_t>(fCause)));
    json.setValue("value", qel::JsonValue(fValue));
    // Readers take a countdown with a value as running, whatever `active` says.
    if (fValue >= 0) {
        json.setValue("active", qel::JsonValue(true));
    }
    if (fInShutdown) {
        json.setValue("inShutdown", qel::JsonValue(true));
    }
    return json;
}

// ---- RegressiveCounter

RegressiveCounter::RegressiveCounter()
{
    // The map is ordered by cause, so iteration runs from Manual to Daskor. deciding() relies on
    // this for ties.
    for (ShutdownCause cause : COUNTED_CAUSES) {
        fCounters.emplace(cause, Regressive::create(cause));
    }
}

RegressiveCounter::RegressiveCounter(const RegressiveCounter& other) = default;

RegressiveCounter::~RegressiveCounter() = default;

RegressiveCounter& RegressiveCounter::operator=(const RegressiveCounter& other) = default;

const Regressive* RegressiveCounter::find(ShutdownCause cause) const
{
    const auto entry = fCounters.find(cause);
    // A cause without an entry, such as None, gives nullptr.
    return entry == fCounters.end() ? nullptr : &entry->second;
}

Regressive* RegressiveCounter::find(ShutdownCause cause)
{
    const auto entry = fCounters.find(cause);
    return entry == fCounters.end() ? nullptr : &entry->second;
}

const Regressive* RegressiveCounter::deciding() const
{
    const Regressive* kept = nullptr;
    for (const auto& [cause, countdown] : fCounters) {
        const int64_t remaining = countdown.value();
        // value() is -1 for inactive entries, which skips them. The strict comparison keeps the
        // earlier cause on a tie. For example, Manual at 5000 and LoBattery at 3000 give
        // LoBattery, while both at 3000 give Manual. An entry at zero beats any positive one.
        if (remaining != -1 && (kept == nullptr || remaining < kept->value())) {
            kept = &countdown;
        }
    }
    return kept;
}

// One entry's failure must not keep the others from their step.
template <typename Step>
void RegressiveCounter::forEach(Step step)
{
    for (auto& entry : fCounters) {
        try {
            // A failing entry is skipped and the loop goes on.
            step(entry.second);
        } catch (...) {
        }
    }
}

bool RegressiveCounter::isActive(ShutdownCause cause) const
{
    const Regressive* countdown = find(cause);
    return countdown != nullptr && countdown->isActive();
}

bool RegressiveCounter::isActive() const
{
    return deciding() != nullptr;
}

bool RegressiveCounter::isZero(ShutdownCause cause) const
{
    const Regressive* countdown = find(cause);
    return countdown != nullptr && countdown->isActive() && countdown->storedValue() == 0;
}

bool RegressiveCounter::isZero() const
{
    // With nothing active, the value is Regressive()'s -1, so this is false.
    return value().value() == 0;
}

void RegressiveCounter::start(ShutdownCause cause, unsigned long length)
{
    // A cause without an entry does nothing.
    if (Regressive* countdown = find(cause)) {
        countdown->start(length);
    }
}

void RegressiveCounter::startAt(ShutdownCause cause, unsigned long length, uint64_t tick)
{
    if (Regressive* countdown = find(cause)) {
        countdown->startAt(length, tick);
    }
}

void RegressiveCounter::reset(ShutdownCause cause)
{
    if (Regressive* countdown = find(cause)) {
        countdown->reset();
    }
}

void RegressiveCounter::disable(ShutdownCause cause)
{
    if (Regressive* countdown = find(cause)) {
        countdown->disable();
    }
}

void RegressiveCounter::enable(ShutdownCause cause)
{
    if (Regressive* countdown = find(cause)) {
        countdown->enable();
    }
}

void RegressiveCounter::reset()
{
    forEach([](Regressive& countdown) { countdown.reset(); });
}

void RegressiveCounter::disable()
{
    forEach([](Regressive& countdown) { countdown.disable(); });
}

void RegressiveCounter::enable()
{
    forEach([](Regressive& countdown) { countdown.enable(); });
}

void RegressiveCounter::update()
{
    forEach([](Regressive& countdown) { countdown.update(); });
}

void RegressiveCounter::updateAt(uint64_t tick)
{
    forEach([tick](Regressive& countdown) { countdown.updateAt(tick); });
}

void RegressiveCounter::shiftStart(int64_t ms)
{
    forEach([ms](Regressive& countdown) { countdown.shiftStart(ms); });
}

Regressive RegressiveCounter::value() const
{
    const Regressive* countdown = deciding();
    // The caller gets a copy, so changing it leaves the counter unchanged.
    return countdown != nullptr ? *countdown : Regressive();
}

bool RegressiveCounter::inShutdown() const
{
    const Regressive* countdown = deciding();
    return countdown != nullptr && countdown->inShutdown();
}

bool RegressiveCounter::inShutdownOf(ShutdownCause cause) const
{
    const Regressive* countdown = find(cause);
    // A mark on an inactive countdown does not count.
    return countdown != nullptr && countdown->isActive() && countdown->inShutdown();
}

Regressive RegressiveCounter::countdownOf(ShutdownCause cause) const
{
    const Regressive* countdown = find(cause);
    // A cause without an entry gets an idle countdown of cause None.
    return countdown != nullptr ? *countdown : Regressive();
}

void RegressiveCounter::setInShutdown(bool inShutdown)
{
    if (const Regressive* countdown = deciding()) {
        // deciding() is const, so the entry is looked up again by its cause to be written. The
        // friend declaration gives access to the flag.
        find(countdown->cause())->fInShutdown = inShutdown;
    }
}

std::string RegressiveCounter::toString() const
{
    std::vector<std::string> items;
    for (const auto& [cause, countdown] : fCounters) {
        // value() is used, so inactive entries show -1.
        items.push_back("{cause=" + causeName(cause) + ", value=" + std::to_string(countdown.value()) + "}");
    }
    return "\nregressive: [" + joinItems(items, ", ") + "]\n";
}

}  // namespace tarvello
