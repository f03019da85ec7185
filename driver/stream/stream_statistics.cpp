/*
 * Copies one stream's counters and live state into the IN or OUT section of a statistics snapshot,
 * and resets the stream's statistics afterwards when the writer is clearing.
 */
#include "driver/stream/stream_statistics.h"

#include "driver/control/statistics_writer.h"
#include "zentor_rates.h"

void AddStreamStatistics(StatisticsWriter& writer, IsoStream& stream, ULONGLONG deviceId) {
    const IsoStreamStatistics& s = stream.Statistics();
    ZENTOR_STAT_ISO_IN_STREAM record{};
    // The OUT record is also the common part of the IN record. Filling it through this reference
    // serves both directions: an IN stream writes the whole record, an OUT stream only this part.
    ZENTOR_STAT_ISO_OUT_STREAM& common = record.Common;
    common.DeviceId = deviceId;
    // A stream without a rate row reports a rate of 0.
    common.SampleRate = stream.RateRow() != nullptr ? ZentorFrameRate(stream.RateRow()->Rate) : 0;
    common.DataPackets = s.DataPackets;
    common.EmptyPackets = s.EmptyPackets;
    common.BuffersTransferred = s.BuffersTransferred;
    common.BuffersPending = stream.Outstanding();
    common.BuffersTotal = s.BuffersTotal;
    common.FramesPerBuffer = stream.PacketsPerTransfer();
    common.DataBlockSize = stream.BlockQuadlets();
    common.MaxIsoPacketSize = s.MaxPacketBytes;
    common.IsoRequestFailed = s.IsoRequestFailed;
    // The casts keep the bit pattern, so a negative status such as STATUS_UNSUCCESSFUL appears as
    // 0xC0000001.
    common.LastIrpStatus = static_cast<ULONG>(s.LastIrpStatus);
    common.LastUrbStatus = static_cast<ULONG>(s.LastUrbStatus);
    common.LastUrbPacketStatus = static_cast<ULONG>(s.LastUrbPacketStatus);
    // This driver takes none of the nine measurements.
    common.MinPacketSize = common.MaxPacketSize = ZENTOR_STAT_NO_MEASUREMENT;
    common.MinDataBlocksPerPacket = common.MaxDataBlocksPerPacket = ZENTOR_STAT_NO_MEASUREMENT;
    common.MinCallbackInterval = common.MaxCallbackInterval = ZENTOR_STAT_NO_MEASUREMENT;
    common.CurrentCallbackInterval = ZENTOR_STAT_NO_MEASUREMENT;
    common.MinRunTime = common.MaxRunTime = ZENTOR_STAT_NO_MEASUREMENT;
    if (stream.In()) {
        record.ReceiverState = s.ReceiverState;
        record.PacketsMissing = s.PacketsMissing;
        record.DataBlockSequenceError = s.DataBlockSequenceError;
        record.PacketHeaderInvalid = s.PacketHeaderInvalid;
        record.HwOutFifoOverrun = s.HwOutFifoOverrun;
        record.HwOutFifoUnderrun = s.HwOutFifoUnderrun;
        record.HwOutFifoEmpty = s.HwOutFifoEmpty;
        record.HwInSpdifOverrun = s.HwInSpdifOverrun;
        record.HwInFifoFull = s.HwInFifoFull;
        QX_STAT_PUT(writer, InStreams, record);
    } else {
        QX_STAT_PUT(writer, OutStreams, common);
    }
    // The reset must follow the writing above, so that this snapshot still holds the counts it
    // clears.
    if (writer.Clear())
        stream.Reset();
}
