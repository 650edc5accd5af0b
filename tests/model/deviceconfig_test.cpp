/*
 * Pins the text, JSON, copy and clear behaviour of the device-configuration records: the
 * capability flag set, the range, alias and pair elements, and the configuration that holds them.
 * Expected capability texts come from capabilitiesText walking CAPABILITIES_AS_PRINTED, so each
 * case names only the one flag it sets. filledConfig gives one configuration with every list and
 * map populated for the whole-record tests. JSON is built with parseObject and compared through
 * jsonText, so expected JSON is compact with sorted keys, while capabilityWord reads the flag
 * storage from the object bytes to pin the bit layout.
 */
#include "model/deviceconfig.h"

#include <cstring>

#include <gtest/gtest.h>

#include "model/record_support.h"

using tarvello::DeviceAlias;
using tarvello::DeviceCapabilities;
using tarvello::DeviceConfig;
using tarvello::DevicePair;
using tarvello::DeviceRange;

namespace {

// The capability names in the order the text form prints them.
const char* const CAPABILITIES_AS_PRINTED[] = {
    "hasCBattery", "hasChangeAutonomy", "hasFOutput", "hasFamily", "hasICBattery",
    "hasLineSens", "hasIOutput", "hasManualShutdown", "hasStandBy", "hasModel",
    "hasNightOff", "hasNominalFOutput", "hasNominalPOutput", "hasNominalVBattery",
    "hasNominalVInput", "hasNominalVOutput", "hasPOutput", "hasDaskor", "hasSampIOutput",
    "hasSampVInput", "hasSampVOutput", "hasSetDischargeBattery", "hasSetICBattery",
    "hasShutdownTimer", "hasTemperature", "hasVBattery", "hasVInput", "hasVOutput",
    "hasVersion", "hasWakeUp", "hasSetLineSens"};

// Builds the expected toString text with every flag at 0 except the one whose name equals setFlag;
// a setFlag matching no name gives all zeros. For "hasFOutput" the third entry reads "hasFOutput =
// 1".
std::string capabilitiesText(const char* setFlag)
{
    std::string text;
    for (const char* name : CAPABILITIES_AS_PRINTED) {
        // The separator goes before every entry but the first, so the text neither starts nor ends
        // with a comma.
        text += (text.empty() ? "" : ", ") + std::string(name) + " = " +
                (std::strcmp(name, setFlag) == 0 ? "1" : "0");
    }
    return text;
}

// The 31 flag bits of the word behind the virtual-table pointer; bit 31 is
// no flag and holds whatever the storage held.
unsigned capabilityWord(const DeviceCapabilities& caps)
{
    // Stops the build if the object is anything other than one pointer plus eight bytes, since the
    // offset below assumes the flag word sits right after the virtual-table pointer.
    static_assert(sizeof(DeviceCapabilities) == sizeof(void*) + 8);
    unsigned word;
    std::memcpy(&word, reinterpret_cast<const char*>(&caps) + sizeof(void*), sizeof word);
    // Dropping bit 31 keeps leftover storage from changing the result; hasWakeUp alone reads back
    // as 1u << 30.
    return word & 0x7FFFFFFFu;
}

TEST(DeviceConfig, VirtualOperationsInSlotOrder)
{
    // Each list gives virtual members in the order the helper checks them against the table slots,
    // so reordering the virtual declarations fails here.
    expectSlotsFromFour({vtableSlot(&DeviceRange::operator=), vtableSlot(&DeviceRange::set),
                         vtableSlot(&DeviceRange::clear)});
    using Caps = DeviceCapabilities;
    expectSlotsFromFour({vtableSlot(&Caps::operator=), vtableSlot(&Caps::clear), vtableSlot(&Caps::fromJson),
                         vtableSlot(&Caps::toJson)});
    expectSlotsFromFour(
        {vtableSlot(&DevicePair::operator=), vtableSlot(&DevicePair::clear),
         vtableSlot(static_cast<void (DevicePair::*)(const char*, const char*)>(&DevicePair::set)),
         vtableSlot(static_cast<void (DevicePair::*)(const std::string&, const std::string&)>(&DevicePair::set))});
    expectSlotsFromFour(
        {vtableSlot(&DeviceAlias::operator=), vtableSlot(&DeviceAlias::clear),
         vtableSlot(static_cast<void (DeviceAlias::*)(const char*, unsigned, int)>(&DeviceAlias::set)),
         vtableSlot(static_cast<void (DeviceAlias::*)(const std::string&, unsigned, int)>(&DeviceAlias::set))});
    expectSlotsFromFour({vtableSlot(&DeviceConfig::operator=), vtableSlot(&DeviceConfig::clear),
                         vtableSlot(&DeviceConfig::fromJson), vtableSlot(&DeviceConfig::toJson)});
}

TEST(DeviceCapabilities, FlagsAreBitsOfOneWordInDeclarationOrder)
{
    DeviceCapabilities caps;
    EXPECT_EQ(capabilityWord(caps), 0u);
    caps.hasCBattery = true;
    EXPECT_EQ(capabilityWord(caps), 1u);
    // clear between cases so each expectation sees exactly one set bit.
    caps.clear();
    caps.hasStandBy = true;
    // hasStandBy is ninth in the printed list and lands on bit 8, but hasSetLineSens, printed
    // last, sits at bit 23, so declaration order and print order differ.
    EXPECT_EQ(capabilityWord(caps), 1u << 8);
    caps.clear();
    caps.hasSetLineSens = true;
    EXPECT_EQ(capabilityWord(caps), 1u << 23);
    caps.clear();
    caps.hasWakeUp = true;
    EXPECT_EQ(capabilityWord(caps), 1u << 30);
}

TEST(DeviceCapabilities, TextPrintsLineSensitivityLast)
{
    DeviceCapabilities caps;
    EXPECT_EQ(caps.toString(), capabilitiesText(""));
    caps.hasSetLineSens = true;
    EXPECT_EQ(caps.toString(), capabilitiesText("hasSetLineSens"));
    caps.clear();
    caps.hasShutdownTimer = true;
    EXPECT_EQ(caps.toString(), capabilitiesText("hasShutdownTimer"));
}

TEST(DeviceCapabilities, JsonHoldsOnlySetFlags)
{
    DeviceCapabilities caps;
    // Only set flags are written, each as 1, so an empty set gives an empty object.
    EXPECT_EQ(jsonText(caps.toJson()), "{}");
    caps.hasStandBy = true;
    caps.hasVInput = true;
    EXPECT_EQ(jsonText(caps.toJson()), R"({"hasStandBy":1,"hasVInput":1})");

    DeviceCapabilities read;
    // hasWakeUp is set before reading, and the result still matches caps, which lacks it, so
    // fromJson clears before applying keys.
    read.hasWakeUp = true;
    read.fromJson(caps.toJson());
    EXPECT_EQ(read.toString(), caps.toString());

    // true and "TRUE" count as set and 0 as clear; the string "yes" does not set hasDaskor, so the
    // result equals caps again.
    read.fromJson(parseObject(R"({"hasStandBy":true,"hasVInput":"TRUE","hasWakeUp":0,"hasDaskor":"yes"})"));
    EXPECT_EQ(read.toString(), caps.toString());
}

TEST(DeviceConfig, EveryCapabilityHasItsJsonKey)
{
    for (const char* name : CAPABILITIES_AS_PRINTED) {
        DeviceCapabilities caps;
        // Reading one key must set exactly its own flag and write back under the same key, which
        // catches two flags sharing a key.
        caps.fromJson(parseObject(("{\"" + std::string(name) + "\":1}").c_str()));
        EXPECT_EQ(caps.toString(), capabilitiesText(name)) << name;
        EXPECT_EQ(jsonText(caps.toJson()), "{\"" + std::string(name) + "\":1}");
    }
}

struct ElementTextCase {
    std::string text;
    const char* expected;
};

DeviceAlias alias(const char* name, unsigned value, int bit)
{
    DeviceAlias a;
    a.set(name, value, bit);
    return a;
}

DeviceRange range(unsigned start, unsigned size)
{
    DeviceRange r;
    r.set(start, size);
    return r;
}

DevicePair pair(const char* name, const char* value)
{
    DevicePair p;
    p.set(name, value);
    return p;
}

TEST(DeviceConfigElements, Texts)
{
    // Range starts and alias values print as four uppercase hex digits: 4096 gives 1000, 16 gives
    // 0010, 0x123456 gives 1234 and 0xFFFFFFFF gives FFFF. A bit prints only when it is zero or
    // more, and a null name or value prints as an empty quoted string.
    const ElementTextCase cases[] = {
        {range(4096, 10).toString(), "Start = 1000, Size = 10"},
        {range(0x123456, 0).toString(), "Start = 1234, Size = 0"},
        {alias("V", 16, -1).toString(), R"("V" = "0010")"},
        {alias("V", 16, 3).toString(), R"("V" = "0010", bit = 3)"},
        {alias("W", 0xFFFFFFFF, 0).toString(), R"("W" = "FFFF", bit = 0)"},
        {alias(nullptr, 1, -2).toString(), R"("" = "0001")"},
        {pair("n", "v").toString(), R"("n" = "v")"},
        {pair(nullptr, nullptr).toString(), R"("" = "")"},
        {DeviceAlias().toString(), R"("" = "0000")"},
    };
    for (const ElementTextCase& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(DeviceConfigElements, SetAndClear)
{
    DeviceAlias a;
    a.set(std::string("name"), 7, 2);
    EXPECT_EQ(a.name, "name");
    // clear puts bit back to -1, not 0, which is the value that keeps bit out of the text form.
    a.clear();
    EXPECT_EQ(a.name, "");
    EXPECT_EQ(a.value, 0u);
    EXPECT_EQ(a.bit, -1);

    DevicePair p;
    p.set(std::string("a"), std::string("b"));
    EXPECT_EQ(p.value, "b");
    p.clear();
    EXPECT_EQ(p.name + p.value, "");
}

DeviceConfig filledConfig()
{
    DeviceConfig config;
    config.family = 2;
    config.model = 7;
    config.name = "Model 7";
    config.caps.hasVOutput = true;
    config.ranges = {range(0x10, 4), range(0x20, 2)};
    // Keys are inserted b before a so the text test can show that aliases print in key order, not
    // insertion order.
    config.aliases["b"] = alias("B", 0x21, 1);
    config.aliases["a"] = alias("A", 0x20, -1);
    config.consts["c"] = pair("C", "1");
    config.vars["v"] = pair("V", "2");
    config.flags["f"] = pair("F", "3");
    config.actions["x"] = pair("X", "4");
    config.actions["y"] = pair("Y", "5");
    return config;
}

TEST(DeviceConfig, DefaultText)
{
    // Defaults are -1 for family and model and AUTO for the name; empty lists and maps print as
    // [].
    EXPECT_EQ(DeviceConfig().toString(),
              "\nFamily = -1\nModel  = -1\nName   = AUTO\nCaps   : {" + capabilitiesText("") +
                  "}\nRanges : []\nAliases: []\nConsts : []\nVars   : []\nFlags  : []\nActions: []\n");
}

TEST(DeviceConfig, TextListsElementsInKeyOrder)
{
    // Ranges keep their list order, aliases follow their keys, so A prints before B, and the alias
    // with bit -1 prints without a bit.
    EXPECT_EQ(filledConfig().toString(),
              "\nFamily = 2\nModel  = 7\nName   = Model 7\nCaps   : {" + capabilitiesText("hasVOutput") +
                  "}\nRanges : [{Start = 0010, Size = 4},{Start = 0020, Size = 2}]"
                  "\nAliases: [{\"A\" = \"0020\"},{\"B\" = \"0021\", bit = 1}]"
                  "\nConsts : [{\"C\" = \"1\"}]\nVars   : [{\"V\" = \"2\"}]\nFlags  : [{\"F\" = \"3\"}]"
                  "\nActions: [{\"X\" = \"4\"},{\"Y\" = \"5\"}]\n");
}

TEST(DeviceConfig, AssignmentReplacesListsAndMaps)
{
    const DeviceConfig source = filledConfig();
    DeviceConfig target;
    target.ranges = {range(1, 1), range(2, 2), range(3, 3)};
    target.aliases["z"] = alias("Z", 1, 1);
    target.vars["other"] = pair("O", "0");
    // Assignment replaces rather than merges: the third range and the "z" alias of the target are
    // gone afterwards.
    target = source;
    EXPECT_EQ(target.toString(), source.toString());
    EXPECT_EQ(target.aliases.count("z"), 0u);

    // The copy holds its own lists and flags, so emptying its actions and clearing a flag leaves
    // the source untouched.
    DeviceConfig copy(source);
    copy.actions.clear();
    copy.caps.hasVOutput = false;
    EXPECT_EQ(source.actions.size(), 2u);
    EXPECT_TRUE(source.caps.hasVOutput);

    target.clear();
    EXPECT_EQ(target.toString(), DeviceConfig().toString());
}

TEST(DeviceConfig, JsonLeavesOutUnknownNumbersAndEmptyName)
{
    DeviceConfig config;
    // A family or model of -1 is left out, while the default name AUTO is written.
    EXPECT_EQ(jsonText(config.toJson()), R"({"caps":{},"name":"AUTO"})");

    config.family = 0;
    config.model = 0;
    config.name.clear();
    // Zero is a known value and is written; an empty name is left out.
    EXPECT_EQ(jsonText(config.toJson()), R"({"caps":{},"family":0,"model":0})");

    // toJson carries only caps, family, model and name; ranges, aliases and the four pair maps are
    // not written even when filled.
    EXPECT_EQ(jsonText(filledConfig().toJson()),
              R"({"caps":{"hasVOutput":1},"family":2,"model":7,"name":"Model 7"})");
}

TEST(DeviceConfig, ReadingJsonClearsFirstAndTakesMissingKeysAsZero)
{
    DeviceConfig config = filledConfig();
    // Reading clears everything and takes missing keys as 0 and empty text, not as the defaults -1
    // and AUTO.
    config.fromJson(parseObject("{}"));
    EXPECT_EQ(config.family, 0);
    EXPECT_EQ(config.model, 0);
    EXPECT_EQ(config.name, "");
    EXPECT_EQ(jsonText(config.caps.toJson()), "{}");
    EXPECT_TRUE(config.ranges.empty());
    EXPECT_TRUE(config.aliases.empty());
    EXPECT_TRUE(config.actions.empty());

    // A string "3" reads as 3 and 12.9 truncates to 12.
    config.fromJson(parseObject(R"({"family":"3","model":12.9,"name":"X","caps":{"hasModel":1}})"));
    EXPECT_EQ(config.family, 3);
    EXPECT_EQ(config.model, 12);
    EXPECT_EQ(config.name, "X");
    EXPECT_TRUE(config.caps.hasModel);

    // Reading a configuration's own JSON and writing it again gives the same JSON.
    config.fromJson(filledConfig().toJson());
    EXPECT_EQ(jsonText(config.toJson()), jsonText(filledConfig().toJson()));
}

}  // namespace
