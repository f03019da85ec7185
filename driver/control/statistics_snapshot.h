// The statistics snapshot of every driver object, built afresh at each call.
#pragma once

#include "zentor_statistics.h"

class KernelDriver;

// PASSIVE_LEVEL under the driver-wide mutex: zeroes the snapshot and fills it under the spin
// lock (devices in list order with their streams and channel sets, then the ASIO hosts whose
// switching runs); with `clear` each object's counters are reset after they were copied.
void FillStatistics(KernelDriver& driver, ZENTOR_STATISTICS* snapshot, bool clear);
