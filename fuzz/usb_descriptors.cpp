// A configuration descriptor block as an interface hands it over: the host's descriptor walk
// and the stack's library (interface search, descriptor search, the select-configuration
// request built from the interfaces found), as the driver uses them on the bytes it read.
#include <cstdint>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/pool.h"
#include "platform/usb/descriptor_walk.h"
#include "platform/usb/usbdlib.h"

namespace {

platform::sched::Scheduler& TheScheduler() {
    static platform::sched::Scheduler scheduler{platform::sched::ClockMode::Virtual};
    static platform::kernel::Kernel kernel{scheduler}; // the pool the library allocates from
    return scheduler;
}

void Walk(std::span<const std::uint8_t> bytes) {
    using platform::usb::DescriptorWalk;
    DescriptorWalk all(bytes);
    while (all.Next() != nullptr) {
    }
    DescriptorWalk interfaces(bytes);
    while (const auto* i = interfaces.NextInterface()) {
        (void)i->bNumEndpoints;
        while (const auto* e = interfaces.NextEndpointOfInterface())
            (void)platform::usb::PacketCapacity(e->wMaxPacketSize, true);
    }
    for (std::uint8_t number = 0; number < 3; ++number)
        (void)platform::usb::FindInterface(bytes, number, 1);
}

// What the driver does with a configuration it has read whole (wTotalLength equal to what
// it holds): one list entry per interface with alternate setting 0, then the request.
void BuildRequest(std::vector<std::uint8_t>& bytes) {
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    PVOID position = configuration;
    while (list.size() < 32) {
        PUSB_INTERFACE_DESCRIPTOR found =
            USBD_ParseConfigurationDescriptorEx(configuration, position, -1, 0, -1, -1, -1);
        if (found == nullptr)
            break;
        list.push_back({found, nullptr});
        position = reinterpret_cast<UCHAR*>(found) + 1;
    }
    for (LONG type = 1; type <= 5; ++type)
        (void)USBD_ParseDescriptors(configuration, static_cast<ULONG>(bytes.size()), configuration,
                                    type);
    list.push_back({nullptr, nullptr});
    if (PURB urb = USBD_CreateConfigurationRequestEx(configuration, list.data())) {
        for (const auto& entry : list)
            if (entry.Interface != nullptr)
                for (ULONG p = 0; p < entry.Interface->NumberOfPipes; ++p)
                    (void)entry.Interface->Pipes[p].MaximumTransferSize;
        ExFreePool(urb);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A millisecond passes per input, or the scheduler takes this busy thread for a livelock.
    TheScheduler().RunFor(1);
    std::span<const std::uint8_t> input(data, size);
    Walk(input);
    const auto* head = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(data);
    if (size >= sizeof(USB_CONFIGURATION_DESCRIPTOR))
        Walk(platform::usb::ConfigurationBytes(head, size));

    if (size < sizeof(USB_CONFIGURATION_DESCRIPTOR) || size > 4096)
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes[2] = static_cast<std::uint8_t>(size);
    bytes[3] = static_cast<std::uint8_t>(size >> 8);
    BuildRequest(bytes);
    return 0;
}
