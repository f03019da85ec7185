// Every device wrapper as a row: the call, the control code and the exact input and output
// lengths it must issue, the input bytes it must send (checked when not empty) and what the
// recording driver answers. The calls read and write the buffers of a `WrapperBuffers`, which
// must outlive the rows. The recording-driver test checks every field; the real-driver test
// runs the same calls against the real dispatcher.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "lib/zentor/zentor_device.h"

namespace zentor_test {

// The little-endian bytes of a few 32-bit words.
std::vector<UCHAR> Words(std::initializer_list<ULONG> words);

struct WrapperBuffers {
    ZENTOR_DRIVER_INFO info{};
    ZENTOR_DEVICE_LIST list{};
    ZENTOR_SAMPLE_RATES rates{};
    ZENTOR_STREAMING_STATE state{};
    ZentorMessage message;
    ZENTOR_SPDIF_IN_STATUS spdif{};
    bool through = false;
    ZENTOR_METER_ENTRY meters[5] = {};
    ZENTOR_MIXER_OUTPUT_GAIN gains[3] = {};
    ZENTOR_MIXER_CROSSPOINT crosspoints[4] = {};
    ULONG nodes[6] = {};
    DWORD count = 0, value = 0;
    ZENTOR_SPI_TRANSFER spi{};
    ZENTOR_HW_SETUP_BLOCK setup{};
    ZENTOR_SOUND_DEVICE_VOLUME volume{};
    ULONGLONG channel = ZentorMakeChannelId(2, ZENTOR_PORT_TYPE_I2S);
};

struct WrapperRow {
    const char* wrapper;
    std::function<DWORD(ZentorDevice&)> call;
    ULONG code;
    ULONG in, out;
    std::vector<UCHAR> input; // checked when not empty
    DWORD result = 0;
};

std::vector<WrapperRow> WrapperRows(WrapperBuffers& b);

} // namespace zentor_test
