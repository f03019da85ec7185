// The preferred wave devices: the user's sound mapper choice, else the first device.
#include <algorithm>
#include <iterator>

#include "lib/wn/wn_string.h"
#include "panel/support/system_info.h"
#include "panel/support/system_info_registry.h"
#include "platform/win32/mmsystem.h"

namespace {

// The path is relative to HKEY_CURRENT_USER, so the choice is that of the user running the
// program.
constexpr WCHAR kSoundMapper[] = u"Software\\Microsoft\\Multimedia\\Sound Mapper";

// The device name of a capabilities record (terminated within its field).
template <typename Caps>
void CopyDeviceName(const Caps& caps, WCHAR* buffer, int length) {
    // One character longer than the longest device name and zero-filled, so the copy is terminated
    // even if the name fills its field.
    WCHAR name[MAXPNAMELEN + 1] = {};
    std::copy(std::begin(caps.szPname), std::end(caps.szPname), name);
    WnCopyString(buffer, name, static_cast<std::size_t>(length));
}

} // namespace

// Each direction is handled on its own and skipped when its buffer is null or its length is not
// positive. The result is 1 in every case; whether a device was found shows only in the texts.
int GetPreferredWaveDevices(WCHAR* playback, int playbackLength, WCHAR* record, int recordLength) {
    const bool wantPlayback = playback != nullptr && playbackLength > 0;
    const bool wantRecord = record != nullptr && recordLength > 0;
    if (wantPlayback)
        WnCopyString(playback, u"n.a.", static_cast<std::size_t>(playbackLength));
    if (wantRecord)
        WnCopyString(record, u"n.a.", static_cast<std::size_t>(recordLength));
    // The want flag comes first, so a null buffer is never read into and a negative length is
    // never converted to a huge DWORD.
    const bool playbackSet =
        wantPlayback && ReadRegistryText(HKEY_CURRENT_USER, kSoundMapper, u"Playback", playback,
                                         static_cast<DWORD>(playbackLength)) == ERROR_SUCCESS;
    const bool recordSet =
        wantRecord && ReadRegistryText(HKEY_CURRENT_USER, kSoundMapper, u"Record", record,
                                       static_cast<DWORD>(recordLength)) == ERROR_SUCCESS;
    // A failed registry read has left the buffer empty, so this branch must write something: the
    // name of device 0, or the message when there is no device or its capabilities cannot be read.
    if (wantPlayback && !playbackSet) {
        WAVEOUTCAPSW caps{};
        if (waveOutGetNumDevs() != 0 &&
            waveOutGetDevCapsW(0, &caps, sizeof caps) == MMSYSERR_NOERROR)
            CopyDeviceName(caps, playback, playbackLength);
        else
            WnCopyString(playback, u"No Wave Out device installed",
                         static_cast<std::size_t>(playbackLength));
    }
    // Recording has its own fallback: a stored playback choice has no effect on it.
    if (wantRecord && !recordSet) {
        WAVEINCAPSW caps{};
        if (waveInGetNumDevs() != 0 && waveInGetDevCapsW(0, &caps, sizeof caps) == MMSYSERR_NOERROR)
            CopyDeviceName(caps, record, recordLength);
        else
            WnCopyString(record, u"No Wave In device installed",
                         static_cast<std::size_t>(recordLength));
    }
    return 1;
}
