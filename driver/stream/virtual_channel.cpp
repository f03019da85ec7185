#include "driver/stream/port_types.h"

VirtualChannel::VirtualChannel(ChannelSetManager* owner, ULONG index)
    : HwPort(owner, kPortTypeVirtual, index, 0, false, true, true) {}

void VirtualChannel::VirtualCapture(ULONG frames) {
    for (ULONG f = 0; f < frames; ++f)
        DeliverFrame(Half(0).mixerOut.Pop(), Half(1).mixerOut.Pop(), frames);
}
