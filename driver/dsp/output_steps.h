// What the OUT stream runs each millisecond between gathering the playback and packing it:
// the upmixer (when the device has one and it is on), whose six outputs are mixer inputs,
// then the mixer with its meters and plug-in hooks.
#pragma once

#include "driver/dsp/matrix_mixer.h"
#include "driver/dsp/upmixer.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/iso_out_stream.h"

class OutputSteps final : public OutputProcessing {
public:
    OutputSteps(ChannelSetManager& channels, MatrixMixer& mixer)
        : channels_(channels), mixer_(mixer) {}

    void ProcessMillisecond(ULONG frames, const KernelForms& forms) override {
        Upmixer* upmixer = channels_.GetUpmixer();
        if (upmixer != nullptr && upmixer->Enabled())
            upmixer->Process(frames, forms);
        mixer_.ProcessMillisecond(frames, forms);
    }

private:
    ChannelSetManager& channels_;
    MatrixMixer& mixer_;
};
