// The upmixer's settings: the request record and the device key's "Exp2x6" values (REG_DWORD,
// the low 16 bits used).
#include "driver/core/registry_key.h"
#include "driver/dsp/upmixer.h"
#include "driver/stream/channel_set_manager.h"

namespace {

constexpr const char16_t* kKey = u"Exp2x6";

// Pairs a registry value name with the parameter it fills, so loading and saving walk the same
// table and a new row is handled by both. The on/off state has no row because it lives in
// enabled_, outside the parameters.
struct Value {
    PCWSTR name;
    SHORT UpmixerParameters::*field;
};
constexpr Value kValues[] = {
    {u"VolC", &UpmixerParameters::volC},         {u"VolLFE", &UpmixerParameters::volLfe},
    {u"VolRL", &UpmixerParameters::volRl},       {u"RvbLevel", &UpmixerParameters::rvbLevel},
    {u"RvbDelay", &UpmixerParameters::rvbDelay},
};

} // namespace

QUINTARA_UPMIXER_SETTINGS Upmixer::Settings() const {
    const UpmixerParameters& p = expander_.Parameters();
    QUINTARA_UPMIXER_SETTINGS s = {};
    s.VolC = p.volC;
    s.VolLFE = p.volLfe;
    s.VolRL = p.volRl;
    s.RvbLevel = p.rvbLevel;
    s.RvbDelay = p.rvbDelay;
    s.Flags = enabled_ ? QUINTARA_UPMIXER_ENABLED : 0;
    return s;
}

void Upmixer::SetSettings(const QUINTARA_UPMIXER_SETTINGS& s) {
    const UpmixerParameters p = {s.VolC, s.VolLFE, s.VolRL, s.RvbLevel, s.RvbDelay};
    // Only this flag bit is kept; Settings() rebuilds Flags from enabled_, so other bits sent are
    // not returned.
    const bool enable = (s.Flags & QUINTARA_UPMIXER_ENABLED) != 0;
    const KIRQL irql = owner_->Lock();
    expander_.SetParameters(p);
    if (enable != enabled_)
        Clear();
    // Switched on again, it starts from silence: no block, delay or reverb tail of the time
    // before it was switched off comes back.
    if (enable && !enabled_)
        expander_.Reset();
    // Assigned last, because both checks above compare the request with the previous state.
    enabled_ = enable;
    owner_->Unlock(irql);
    // Runs after the unlock: registry access needs PASSIVE_LEVEL, and holding the spin lock raises
    // the IRQL.
    SaveSettings();
}

void Upmixer::LoadSettings() {
    RegistryKey key(owner_->Device());
    if (!NT_SUCCESS(key.OpenDeviceSubkey(kKey)))
        return;
    // Starting from the current parameters lets a value missing from the registry keep its present
    // setting. All reads finish before the lock is taken.
    UpmixerParameters p = expander_.Parameters();
    for (const Value& v : kValues) {
        ULONG value = 0;
        if (NT_SUCCESS(key.QueryDword(v.name, &value)))
            p.*v.field = static_cast<SHORT>(value & 0xFFFF);
    }
    ULONG enabled = 0;
    const bool haveEnabled = NT_SUCCESS(key.QueryDword(u"Enabled", &enabled));
    const KIRQL irql = owner_->Lock();
    expander_.SetParameters(p);
    if (haveEnabled)
        enabled_ = enabled != 0;
    owner_->Unlock(irql);
}

void Upmixer::SaveSettings() {
    RegistryKey key(owner_->Device());
    if (!NT_SUCCESS(key.OpenDeviceSubkey(kKey)))
        return; // registry failures are not reported
    const UpmixerParameters& p = expander_.Parameters();
    key.SetDword(u"Enabled", enabled_ ? 1 : 0);
    // Going through USHORT stops sign extension: -2500 is written as 0x0000F63C, not 0xFFFFF63C,
    // and the cast to SHORT on loading turns it back into -2500.
    for (const Value& v : kValues)
        key.SetDword(v.name, static_cast<ULONG>(static_cast<USHORT>(p.*v.field)));
}
