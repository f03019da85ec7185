#include "driver/stream/port_types.h"

VirtualChannel::VirtualChannel(ChannelSetManager* owner, ULONG index)
    : HwPort(owner, kPortTypeVirtual, index, 0, false, true, true) {}

void VirtualChannel::VirtualCapture(ULONG frames) {
    SampleFifo& leftBus = Half(0).mixerOut;
    SampleFifo& rightBus = Half(1).mixerOut;
    if (leftBus.ReadPosition() + frames <= leftBus.Fill() &&
        rightBus.ReadPosition() + frames <= rightBus.Fill()) {
        // The mixer wrote the frames: they go on from where they lie.
        ULONG taken;
        const LONG* left = leftBus.PopInPlace(frames, &taken);
        const LONG* right = rightBus.PopInPlace(frames, &taken);
        DeliverFrames(left, right, frames, frames);
        return;
    }
    LONG left[kRunFrames];
    LONG right[kRunFrames];
    for (ULONG done = 0; done < frames;) {
        const ULONG count = frames - done < kRunFrames ? frames - done : kRunFrames;
        Half(0).mixerOut.PopRun(left, count);
        Half(1).mixerOut.PopRun(right, count);
        DeliverFrames(left, right, count, frames);
        done += count;
    }
}
