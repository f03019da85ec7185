// WAV files as the DSP tool reads them: the multichannel and the stereo reader; what reads
// is written out and must read back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dsp/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    wav::Channels channels;
    if (wav::Parse(bytes, channels, error)) {
        if (channels.samples.empty() || channels.samples.size() > wav::kMaxChannels)
            __builtin_trap();
        wav::Channels again;
        if (!wav::Parse(wav::Serialise(channels), again, error) ||
            again.samples != channels.samples)
            __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap(); // a refusal says why
    }
    wav::Audio audio;
    error.clear();
    if (!wav::Parse(bytes, audio, error) && error.empty())
        __builtin_trap();
    if (audio.left.size() != audio.right.size())
        __builtin_trap();
    return 0;
}
