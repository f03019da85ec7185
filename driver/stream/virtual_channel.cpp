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
        DeliverInPlace(left, right, frames);
        return;
    }
    InStackRuns(frames, [&](LONG* left, LONG* right, ULONG count) {
        leftBus.PopRun(left, count);
        rightBus.PopRun(right, count);
        DeliverFrames(left, right, count, frames);
    });
}
