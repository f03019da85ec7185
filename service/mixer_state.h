// The device's copy of the matrix mixer as the service keeps it in the device key: 56
// crosspoints as 8-byte "MixerConnection %d" values and 8 output gains as 6-byte
// "OutputVolume %d" values, with the built-in defaults, and their conversion to and from the
// driver's records.
#pragma once

#include "lib/wn/wn_reg_key.h"
#include "zentor.h"

inline constexpr DWORD kMixerConnections = 56;
inline constexpr DWORD kMixerOutputGains = 8;

struct MixerTable {
    BYTE connections[kMixerConnections][8];
    BYTE gains[kMixerOutputGains][6];
};

// The built-in table: every input to the outputs of its side of the pair, the usual routes on.
MixerTable DefaultMixerTable();

void ToCrosspoints(const MixerTable& table, ZENTOR_MIXER_CROSSPOINT* crosspoints);
void ToOutputGains(const MixerTable& table, ZENTOR_MIXER_OUTPUT_GAIN* gains);
void FromCrosspoints(const ZENTOR_MIXER_CROSSPOINT* crosspoints, MixerTable* table);
void FromOutputGains(const ZENTOR_MIXER_OUTPUT_GAIN* gains, MixerTable* table);

// Overwrites the entries whose values are REG_BINARY of exactly their size and name the
// nodes the built-in table has at that index (and, for a gain, a stage the driver has);
// others stay. A value naming another node would make every later read of the mixer fail.
void LoadMixerTable(const WnRegKey& key, MixerTable* table);
// Writes every entry, all of them attempted; the first write failure, or 0.
DWORD SaveMixerTable(WnRegKey& key, const MixerTable& table);
