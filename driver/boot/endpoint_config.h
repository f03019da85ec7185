// The interface's isochronous packet sizes, one entry per rate family, as the hardware set-up
// asks for them: the application firmware reads this endpoint configuration from its RAM and
// describes its streaming endpoints with it.
#pragma once

#include "platform/kernel/wdm.h"
#include "zentor_device_records.h"

inline constexpr ULONG kEndpointConfigBytes = 24;

// Six entries {u16 IN bytes, u16 OUT bytes}, little-endian, for 44.1/48, 88.2/96, 176.4/192,
// 352.8/384 kHz and the two DSD rates: the largest packet of any rate of the family that the
// set-up has (4 bytes, a header alone, when it has none), with the streams' packet layouts
// and at most 256 quadlets.
void BuildEndpointConfig(const ZENTOR_HW_SETUP_BLOCK& block, UCHAR config[kEndpointConfigBytes]);
