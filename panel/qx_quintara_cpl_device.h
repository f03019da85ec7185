// The control panel's device object: the product's phono equaliser and upmixer controls on
// the device's own handle, besides what every device object offers.
#pragma once

#include "lib/zentor/zentor_device.h"
#include "quintara_dsp_records.h"

class QXQuintaraCplDevice : public ZentorDevice {
public:
    QXQuintaraCplDevice() = default;
    ~QXQuintaraCplDevice() override = default;

    // The equaliser entries into room for `capacity` (the driver fills no more than fit);
    // `count` gets the whole entries returned (0 after a failure).
    DWORD GetPhonoEq(QUINTARA_PHONO_EQ_ENTRY* entries, DWORD capacity, DWORD* count);
    DWORD SetPhonoEq(const QUINTARA_PHONO_EQ_ENTRY* entries, DWORD count);
    DWORD GetUpmixer(QUINTARA_UPMIXER_SETTINGS* settings);
    DWORD SetUpmixer(const QUINTARA_UPMIXER_SETTINGS& settings);
};
