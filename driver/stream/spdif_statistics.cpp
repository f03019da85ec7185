// The S/PDIF input's records in the statistics snapshot: the port with its halves, then its
// deframer's counters with the derived fields refreshed from its live state.
#include "driver/control/statistics_writer.h"
#include "driver/stream/spdif_channels.h"

namespace {

// Hundredths of a percent of the ring (0 without a ring).
ULONG FillShare(ULONG fill, ULONG size) {
    return size != 0 ? static_cast<ULONG>(ULONGLONG{fill} * 10000 / size) : 0;
}

} // namespace

void SpdifInChannel::AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId) {
    HwPort::AddStatistics(writer, deviceId);
    const SpdifDeframer::Counters& c = deframer_.Stats();
    const ULONG size = deframer_.RingCapacity();
    const ULONG fill = size != 0 ? deframer_.RingFill() : 0;
    const ULONG low = size != 0 ? deframer_.FillMinimum() : 0;
    const ULONG high = size != 0 ? deframer_.FillMaximum() : 0;
    const LONG offset = deframer_.RatioOffset();
    const ULONG block[23] = {
        c.inputPairs, c.blocks, c.misplacedStarts, c.periods, deframer_.DetectedRate(),
        static_cast<ULONG>(deframer_.GetState()), FillShare(fill, size), FillShare(low, size),
        FillShare(high, size), size, fill, low, high, c.rateChanges, c.syncLosses,
        static_cast<ULONG>(offset), // units of 2^-30
        // Hundredths of a ppm, toward zero.
        static_cast<ULONG>(static_cast<LONG>(LONGLONG{offset} * 100000000 / (1LL << 30))),
        c.ringUnderruns, c.ringOverflows, c.queueOverflows, c.preambleErrors, c.parityErrors,
        0, // frame numbers are not carried on this interface's links
    };
    static_assert(sizeof block == sizeof(ZENTOR_STAT_SPDIF_DEFRAMER::Counters));
    ZENTOR_STAT_SPDIF_DEFRAMER record{};
    record.PortId = Id();
    record.DeviceId = deviceId;
    RtlCopyMemory(record.Counters, block, sizeof block);
    QX_STAT_PUT(writer, Deframers, record);
    if (writer.Clear())
        deframer_.ClearStats();
}
