// What the per-millisecond step needs of an ASIO host whose buffer switching runs: its link
// in the engine's host list and the switch bookkeeping of one millisecond.
#pragma once

#include "driver/core/list_link.h"

class AsioSwitchClient {
public:
    AsioSwitchClient() { switchLink.Initialize(this); }
    AsioSwitchClient(const AsioSwitchClient&) = delete;
    AsioSwitchClient& operator=(const AsioSwitchClient&) = delete;

    // Under the driver-wide spin lock: `frames` more frames have passed.
    virtual void SwitchLocked(ULONG frames) = 0;

    ListLink<AsioSwitchClient> switchLink;
    bool switchListed = false;

protected:
    ~AsioSwitchClient() = default;
};
