#include "peers/installer/hw_setup_defaults.h"

#include <string>

#include "zentor_rates.h"

namespace peers::installer {
namespace {

struct Port {
    const char16_t* name;
    std::uint32_t type;
    std::uint32_t flags;
};

struct Layout {
    const char16_t* id;
    std::vector<Port> ports;
};

const std::vector<Layout>& Layouts() {
    static const std::vector<Layout> layouts = {
        {u"Analog2x3Spdif",
         {{u"I2S_I0", kPortTypeI2s, kPhonoCapable},
          {u"I2S_I1", kPortTypeI2s, 0},
          {u"I2S_O0", kPortTypeI2s, 0},
          {u"I2S_O1", kPortTypeI2s, 0},
          {u"I2S_O2", kPortTypeI2s, 0},
          {u"SPDIF_I0", kPortTypeSpdif, 0},
          {u"SPDIF_O0", kPortTypeSpdif, 0}}},
        {u"Analog2x3",
         {{u"I2S_I0", kPortTypeI2s, kPhonoCapable},
          {u"I2S_I1", kPortTypeI2s, 0},
          {u"I2S_O0", kPortTypeI2s, 0},
          {u"I2S_O1", kPortTypeI2s, 0},
          {u"I2S_O2", kPortTypeI2s, 0}}},
        {u"Analog2x2",
         {{u"I2S_I0", kPortTypeI2s, kPhonoCapable},
          {u"I2S_I1", kPortTypeI2s, 0},
          {u"I2S_O0", kPortTypeI2s, 0},
          {u"I2S_O1", kPortTypeI2s, 0}}},
        {u"Dsd3x3",
         {{u"I2S_I0", kPortTypeDsd, 0},
          {u"I2S_I1", kPortTypeDsd, 0},
          {u"I2S_I2", kPortTypeDsd, 0},
          {u"I2S_O0", kPortTypeDsd, 0},
          {u"I2S_O1", kPortTypeDsd, 0},
          {u"I2S_O2", kPortTypeDsd, 0}}},
    };
    return layouts;
}

const char16_t* LayoutOfRate(std::uint32_t rate) {
    if (ZentorIsDsdRate(rate))
        return u"Dsd3x3";
    if (rate <= 96000)
        return u"Analog2x3Spdif";
    if (rate <= 192000)
        return u"Analog2x3";
    return u"Analog2x2";
}

} // namespace

std::vector<RegKey> HwSetupDefaults() {
    using platform::kernel::RegistryRoot;
    std::vector<RegKey> keys;
    auto add = [&](std::u16string path, std::vector<platform::kernel::RegistryValue> values) {
        keys.push_back({RegistryRoot::LocalMachine, u"HwSetup" + path, std::move(values)});
    };
    for (const auto& rate : kZentorRateTable) {
        std::u16string name;
        for (const char c : std::to_string(rate.Rate))
            name.push_back(static_cast<char16_t>(c));
        add(u"\\" + name, {String(u"SetupId", LayoutOfRate(rate.Rate)),
                           Dword(u"MCLK_CLKIN_DIV", rate.DefaultMclkClkinDiv),
                           Dword(u"BCLK_MCLK_DIV", rate.DefaultBclkMclkDiv)});
    }
    for (const auto& layout : Layouts())
        for (const auto& port : layout.ports)
            add(std::u16string(u"\\") + layout.id + u"\\" + port.name,
                {Dword(u"Type", port.type), Dword(u"Flags", port.flags)});
    add(u"\\MIDI_I0", {Dword(u"Type", kPortTypeMidi), Dword(u"Flags", 0)});
    add(u"\\MIDI_O0", {Dword(u"Type", kPortTypeMidi), Dword(u"Flags", 0)});
    add(u"\\Settings", {Dword(u"Flags", kSetupHasUpmixer)});
    return keys;
}

} // namespace peers::installer
