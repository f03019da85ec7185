// Prints the control device's wire contract as a developer reference: the interface GUID,
// every IOCTL code with its function number, every status code with its name, the record
// sizes and the rate table.
#include <cstdio>
#include <cstring>

#include "zentor.h"

namespace {

void PrintGuid() {
    std::printf("Control device interface GUID: ");
    for (const char16_t* p = ZENTOR_INTERFACE_GUID_STRING; *p; ++p)
        std::putchar(static_cast<char>(*p));
    std::printf("\n\n");
}

void PrintIoctls() {
    std::printf("IOCTL codes (%zu):\n", kZentorIoctlCount);
    for (const auto& e : kZentorIoctls)
        std::printf("  0x%08X  fn 0x%03X  %s\n", e.code, ZentorIoctlFunction(e.code), e.name);
    std::printf("\n");
}

void PrintStatuses() {
    std::printf("Status codes (%zu):\n", kZentorStatusCount);
    for (const auto& e : kZentorStatusNames)
        std::printf("  0x%08X  %s\n", e.status, ZentorStatusName(e.status));
    std::printf("  0x%08X  %s (device error 5)\n\n", ZentorDeviceErrorStatus(5),
                ZentorStatusName(ZentorDeviceErrorStatus(5)));
}

void PrintRecords() {
    struct Row {
        const char* name;
        size_t size;
    };
    const Row rows[] = {
        {"ZENTOR_MESSAGE_HEADER", sizeof(ZENTOR_MESSAGE_HEADER)},
        {"ZENTOR_DRIVER_INFO", sizeof(ZENTOR_DRIVER_INFO)},
        {"ZENTOR_DEVICE_DESCRIPTOR", sizeof(ZENTOR_DEVICE_DESCRIPTOR)},
        {"ZENTOR_DEVICE_LIST", sizeof(ZENTOR_DEVICE_LIST)},
        {"ZENTOR_STREAMING_STATE", sizeof(ZENTOR_STREAMING_STATE)},
        {"ZENTOR_STREAMING_COMMAND", sizeof(ZENTOR_STREAMING_COMMAND)},
        {"ZENTOR_STREAM_ERROR_COUNTERS", sizeof(ZENTOR_STREAM_ERROR_COUNTERS)},
        {"ZENTOR_SAMPLE_RATES", sizeof(ZENTOR_SAMPLE_RATES)},
        {"ZENTOR_BUFFER_INFO", sizeof(ZENTOR_BUFFER_INFO)},
    };
    std::printf("Records:\n");
    for (const auto& r : rows)
        std::printf("  %-30s %5zu bytes\n", r.name, r.size);
    std::printf("\n");
}

void PrintRates() {
    std::printf("Rate table:\n  %8s %7s %4s %6s %5s %5s\n", "rate", "mask", "alt", "max/uf", "i2s",
                "spdif");
    for (const auto& e : kZentorRateTable)
        std::printf("  %8u 0x%05X %4u %6u %5u %5u\n", e.Rate, e.Mask, e.AlternateSetting,
                    e.MaxFramesPerMicroframe, e.I2sPortEntries, e.SpdifPortEntries);
}

} // namespace

int main(int argc, char** argv) {
    const bool brief = argc > 1 && std::strcmp(argv[1], "--brief") == 0;
    PrintGuid();
    if (!brief) {
        PrintIoctls();
        PrintStatuses();
    }
    PrintRecords();
    PrintRates();
    return 0;
}
