#include "service/mixer_state.h"

#include <cstring>

#include "lib/wn/wn_string.h"

namespace {

struct Node {
    BYTE kind;
    BYTE index;
};

// The inputs of the default table, in order.
constexpr Node kDefaultInputs[14] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {2, 0},
                                     {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 0}, {3, 1}};

constexpr BYTE kStateRouted = 9;
// The output gain stages the driver has.
constexpr BYTE kLastGainStage = 1;
constexpr BYTE kStateOpen = 8;

bool RoutedByDefault(Node in, Node out) {
    switch (in.kind) {
    case 0: // inputs 2 and 3 go to the outputs of inputs 0 and 1
        return out.kind == 0 && out.index == in.index % 2;
    case 1:
        return out.index == in.index && (out.kind == 0 || out.kind == 1);
    case 2:
        return out.kind == 0 && out.index == in.index;
    default:
        return out.kind == 1 && out.index == in.index;
    }
}

void Name(WCHAR* name, size_t size, const WCHAR* format, DWORD n) {
    WnFormatString(name, size, format, n);
}

// A REG_BINARY value of exactly `size` bytes into `out`; false otherwise.
bool ReadExact(const WnRegKey& key, const WCHAR* name, BYTE* out, DWORD size) {
    BYTE buffer[16];
    DWORD type = 0;
    DWORD length = sizeof buffer;
    if (RegQueryValueExW(key.GetKey(), name, nullptr, &type, buffer, &length) != ERROR_SUCCESS)
        return false;
    if (type != REG_BINARY || length != size)
        return false;
    std::memcpy(out, buffer, size);
    return true;
}

} // namespace

MixerTable DefaultMixerTable() {
    MixerTable table{};
    for (DWORD i = 0; i < 14; ++i) {
        const Node in = kDefaultInputs[i];
        const BYTE s = in.index % 2;
        const Node outputs[4] = {{0, s}, {0, BYTE(s + 2)}, {0, BYTE(s + 4)}, {1, s}};
        for (DWORD o = 0; o < 4; ++o) {
            BYTE* value = table.connections[4 * i + o];
            value[0] = in.index;
            value[1] = in.kind;
            value[2] = outputs[o].index;
            value[3] = outputs[o].kind;
            value[4] = RoutedByDefault(in, outputs[o]) ? kStateRouted : kStateOpen;
        }
    }
    for (DWORD n = 0; n < kMixerOutputGains; ++n) {
        table.gains[n][0] = static_cast<BYTE>(n < 6 ? n : n - 6);
        table.gains[n][1] = n < 6 ? 0 : 1;
    }
    return table;
}

void ToCrosspoints(const MixerTable& table, ZENTOR_MIXER_CROSSPOINT* crosspoints) {
    for (DWORD n = 0; n < kMixerConnections; ++n) {
        const BYTE* value = table.connections[n];
        ZENTOR_MIXER_CROSSPOINT& c = crosspoints[n];
        c = {};
        c.OutputNode = value[3] | (ULONG{value[2]} << 8);
        c.InputNode = value[1] | (ULONG{value[0]} << 8);
        c.Flags = value[4];
        std::memcpy(&c.Weight, value + 6, 2);
    }
}

void ToOutputGains(const MixerTable& table, ZENTOR_MIXER_OUTPUT_GAIN* gains) {
    for (DWORD n = 0; n < kMixerOutputGains; ++n) {
        const BYTE* value = table.gains[n];
        ZENTOR_MIXER_OUTPUT_GAIN& g = gains[n];
        g = {};
        g.OutputNode = value[1] | (ULONG{value[0]} << 8);
        g.Flags = value[2];
        g.Stage = value[3];
        std::memcpy(&g.Gain, value + 4, 2);
    }
}

void FromCrosspoints(const ZENTOR_MIXER_CROSSPOINT* crosspoints, MixerTable* table) {
    for (DWORD n = 0; n < kMixerConnections; ++n) {
        const ZENTOR_MIXER_CROSSPOINT& c = crosspoints[n];
        BYTE* value = table->connections[n];
        value[0] = static_cast<BYTE>(c.InputNode >> 8);
        value[1] = static_cast<BYTE>(c.InputNode);
        value[2] = static_cast<BYTE>(c.OutputNode >> 8);
        value[3] = static_cast<BYTE>(c.OutputNode);
        value[4] = c.Flags;
        value[5] = 0;
        std::memcpy(value + 6, &c.Weight, 2);
    }
}

void FromOutputGains(const ZENTOR_MIXER_OUTPUT_GAIN* gains, MixerTable* table) {
    for (DWORD n = 0; n < kMixerOutputGains; ++n) {
        const ZENTOR_MIXER_OUTPUT_GAIN& g = gains[n];
        BYTE* value = table->gains[n];
        value[0] = static_cast<BYTE>(g.OutputNode >> 8);
        value[1] = static_cast<BYTE>(g.OutputNode);
        value[2] = g.Flags;
        value[3] = g.Stage;
        std::memcpy(value + 4, &g.Gain, 2);
    }
}

void LoadMixerTable(const WnRegKey& key, MixerTable* table) {
    const MixerTable defaults = DefaultMixerTable();
    WCHAR name[32];
    for (DWORD n = 0; n < kMixerConnections; ++n) {
        Name(name, 32, u"MixerConnection %d", n);
        BYTE value[8];
        // Bytes 0-3: input index and kind, output index and kind.
        if (ReadExact(key, name, value, 8) && std::memcmp(value, defaults.connections[n], 4) == 0)
            std::memcpy(table->connections[n], value, 8);
    }
    for (DWORD n = 0; n < kMixerOutputGains; ++n) {
        Name(name, 32, u"OutputVolume %d", n);
        BYTE value[6];
        // Bytes 0-1: output index and kind; byte 3 selects the stage (0 or 1).
        if (ReadExact(key, name, value, 6) && std::memcmp(value, defaults.gains[n], 2) == 0 &&
            value[3] <= kLastGainStage)
            std::memcpy(table->gains[n], value, 6);
    }
}

DWORD SaveMixerTable(WnRegKey& key, const MixerTable& table) {
    DWORD first = 0;
    const auto keep = [&first](DWORD result) {
        if (first == 0)
            first = result;
    };
    WCHAR name[32];
    for (DWORD n = 0; n < kMixerConnections; ++n) {
        Name(name, 32, u"MixerConnection %d", n);
        keep(key.SetBinary(name, table.connections[n], 8));
    }
    for (DWORD n = 0; n < kMixerOutputGains; ++n) {
        Name(name, 32, u"OutputVolume %d", n);
        keep(key.SetBinary(name, table.gains[n], 6));
    }
    return first;
}
