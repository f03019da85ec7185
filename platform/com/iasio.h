// The ASIO driver interface as hosts and drivers exchange it: result codes, sample types,
// the records of channels, buffers, clock sources and time, the host's callbacks and their
// message selectors, the driver's future selectors, and IASIO itself (a COM interface whose
// id is the driver's class id). Records follow the published 64-bit Windows layout: `long`
// there is 32 bits wide, so LONG here.
#pragma once

#include <cstddef>

#include "platform/com/combaseapi.h"

using ASIOBool = LONG;
using ASIOError = LONG;
using ASIOSampleRate = double;
using ASIOSampleType = LONG;
using ASIOIoFormatType = LONG;

#define ASIOFalse 0
#define ASIOTrue 1

// There are two success values. Most operations report ASE_OK, while future() reports ASE_SUCCESS,
// so a test for zero alone would take a successful future() call for a failure. The errors are all
// negative.
enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3F4847A0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

// The integer types are little-endian, with 24-bit samples packed in three bytes. The DSD types
// hold eight one-bit samples per byte and differ in whether the earliest one is the lowest or the
// highest bit.
enum : ASIOSampleType {
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
};

enum : ASIOIoFormatType {
    kASIOFormatInvalid = -1,
    kASIOPCMFormat = 0,
    kASIODSDFormat = 1,
};

// Selectors of the host's asioMessage callback.
enum : LONG {
    // With this selector the `value` argument carries another selector, and the host answers
    // whether it handles that one.
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
};

// Selectors of IASIO::future.
enum : LONG {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioSetInputMonitor = 3,
    kAsioTransport = 4,
    kAsioSetInputGain = 5,
    kAsioGetInputMeter = 6,
    kAsioSetOutputGain = 7,
    kAsioGetOutputMeter = 8,
    kAsioCanInputMonitor = 9,
    kAsioCanTimeInfo = 10,
    kAsioCanTimeCode = 11,
    kAsioCanTransport = 12,
    kAsioCanInputGain = 13,
    kAsioCanInputMeter = 14,
    kAsioCanOutputGain = 15,
    kAsioCanOutputMeter = 16,
    // The three format selectors pass an ASIOIoFormat through `opt`. Their values stand apart from
    // the numbered run above.
    kAsioSetIoFormat = 0x23111961,
    kAsioGetIoFormat = 0x23111983,
    kAsioCanDoIoFormat = 0x23112004,
};

// A 64-bit count as two 32-bit words.
struct ASIOSamples {
    // The high word comes first, so on a little-endian machine the record is not the memory image
    // of a 64-bit integer. Convert with AsioSplit and AsioJoin, never by copying bytes.
    ULONG hi;
    ULONG lo;
};
using ASIOTimeStamp = ASIOSamples;

// Four 4-byte fields and the name make 16 + 32 = 48 bytes, with no padding.
struct ASIOClockSource {
    LONG index;
    LONG associatedChannel;
    LONG associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};
static_assert(sizeof(ASIOClockSource) == 48);

// Five 4-byte fields and the name make 20 + 32 = 52 bytes.
struct ASIOChannelInfo {
    LONG channel;
    ASIOBool isInput;
    ASIOBool isActive;
    LONG channelGroup;
    ASIOSampleType type;
    char name[32];
};
static_assert(sizeof(ASIOChannelInfo) == 52);

// The caller fills in the direction and channel, and createBuffers fills in the two buffer halves.
// The callbacks' doubleBufferIndex selects between them.
struct ASIOBufferInfo {
    ASIOBool isInput;
    LONG channelNum;
    void* buffers[2];
};
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*));

// Flags of AsioTimeInfo.
enum : ULONG {
    // Each of the first four bits vouches for one field of the record, which should be read only
    // when its bit is set. A value of 7 covers system time, position and rate, but not speed.
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5,
};

// The fields take 8 + 8 + 8 + 8 + 4 = 36 bytes, and the 12 reserved ones bring the record to 48.
struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    ULONG flags;
    char reserved[12];
};
static_assert(sizeof(AsioTimeInfo) == 48);

// The fields add up to 8 + 8 + 4 + 64 = 84 bytes. The alignment of the double rounds that to 88,
// so the last four are padding.
struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    ULONG flags;
    char future[64];
};
static_assert(sizeof(ASIOTimeCode) == 88);

// 16 + 48 + 88 = 152 bytes.
struct ASIOTime {
    LONG reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};
static_assert(sizeof(ASIOTime) == 152);
static_assert(offsetof(ASIOTime, timeInfo) == 16);

struct ASIOCallbacks {
    void (*bufferSwitch)(LONG doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    LONG (*asioMessage)(LONG selector, LONG value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, LONG doubleBufferIndex,
                                      ASIOBool directProcess);
};

// The array fills whatever the format type leaves of 512 bytes: 508 with a 4-byte type.
struct ASIOIoFormat {
    ASIOIoFormatType FormatType;
    char future[512 - sizeof(ASIOIoFormatType)];
};
static_assert(sizeof(ASIOIoFormat) == 512);

// The driver object's interface, in the published operation order.
struct IASIO : IUnknown {
    // Virtual slots follow declaration order, after the three of IUnknown, so inserting or moving
    // a method breaks separately built drivers and hosts. This one returns an ASIOBool: nonzero is
    // success, the reverse of ASE_OK.
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual LONG getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(LONG* numInputChannels, LONG* numOutputChannels) = 0;
    virtual ASIOError getLatencies(LONG* inputLatency, LONG* outputLatency) = 0;
    virtual ASIOError getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize,
                                    LONG* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, LONG* numSources) = 0;
    virtual ASIOError setClockSource(LONG reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(LONG selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    // Protected and not virtual: a driver cannot be deleted through this interface, only released.
    ~IASIO() = default;
};

// A 64-bit value as the two-word form, and back.
inline ASIOSamples AsioSplit(ULONGLONG value) {
    // 0x0000000100000002 becomes hi 1 and lo 2; the narrowing cast drops the upper half.
    return {static_cast<ULONG>(value >> 32), static_cast<ULONG>(value)};
}
inline ULONGLONG AsioJoin(const ASIOSamples& value) {
    // The high word must be widened before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    return (static_cast<ULONGLONG>(value.hi) << 32) | value.lo;
}
