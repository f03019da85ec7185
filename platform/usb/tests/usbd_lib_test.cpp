// The driver library: the configuration-request builder and the descriptor parsers, on
// well-formed and malformed descriptor blocks.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/pool.h"
#include "platform/usb/usbdlib.h"

namespace usbtest {
namespace {

// Configuration with interface 0 (two endpoints) and interface 1 alternate 0 (none) and 1 (one).
std::vector<UCHAR> Configuration() {
    return {9, 2,    57, 0,  2, 1, 0, 0x80, 50,   9, 4,  0, 0, 2, 0xFF, 0, 0, 0, 7,
            5, 0x01, 3,  64, 0, 4, 7, 5,    0x81, 3, 64, 0, 4, 9, 4,    1, 0, 0, 0xFF,
            0, 0,    0,  9,  4, 1, 1, 1,    0xFF, 0, 0,  0, 7, 5, 0x86, 5, 0, 4, 1};
}

class UsbdLibrary : public testing::Test {
protected:
    platform::sched::Scheduler scheduler_{platform::sched::ClockMode::Virtual};
    platform::kernel::Kernel kernel_{scheduler_};
};

TEST_F(UsbdLibrary, ParsersFindInterfacesByEachCriterion) {
    auto bytes = Configuration();
    auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    struct Case {
        LONG number, alternate, cls;
        int offset; // of the descriptor found, -1: none
    };
    for (const Case& k : {Case{-1, -1, -1, 9}, Case{1, -1, -1, 32}, Case{1, 1, -1, 41},
                          Case{2, -1, -1, -1}, Case{-1, 1, 0xFF, 41}, Case{-1, -1, 3, -1}}) {
        PUSB_INTERFACE_DESCRIPTOR i =
            USBD_ParseConfigurationDescriptorEx(c, c, k.number, k.alternate, k.cls, -1, -1);
        EXPECT_EQ(i == nullptr ? -1 : int(reinterpret_cast<UCHAR*>(i) - bytes.data()), k.offset)
            << k.number << "/" << k.alternate << "/" << k.cls;
    }
    // A start position inside the block continues from there; one outside it finds nothing.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(c, bytes.data() + 18, 0, -1, -1, -1, -1),
              nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(c, bytes.data() + 60, -1, -1, -1, -1, -1),
              nullptr);
    PUSB_COMMON_DESCRIPTOR e =
        USBD_ParseDescriptors(bytes.data(), 57, bytes.data() + 41, USB_ENDPOINT_DESCRIPTOR_TYPE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(e)->bEndpointAddress, 0x86);
}

TEST_F(UsbdLibrary, WalksStopAtTheFirstMalformedDescriptorAndAtTheTotalLength) {
    struct Case {
        const char* name;
        int index; // byte to change
        UCHAR value;
        bool findsAlt1; // interface 1 alternate 1 still found
    };
    for (const Case& k : {Case{"LengthZero", 18, 0, false}, Case{"LengthOne", 32, 1, false},
                          Case{"PastTheEnd", 41, 200, false}, Case{"TotalShort", 2, 40, false},
                          Case{"Intact", 0, 9, true}}) {
        auto bytes = Configuration();
        bytes[k.index] = k.value;
        auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(c, c, 1, 1, -1, -1, -1) != nullptr,
                  k.findsAlt1)
            << k.name;
    }
}

TEST_F(UsbdLibrary, TheConfigurationRequestHasOneSizedRecordPerListedInterface) {
    auto bytes = Configuration();
    auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    USBD_INTERFACE_LIST_ENTRY list[] = {
        {USBD_ParseConfigurationDescriptorEx(c, c, 0, 0, -1, -1, -1), nullptr},
        {USBD_ParseConfigurationDescriptorEx(c, c, 1, 0, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(c, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbHeader.Length, GET_SELECT_CONFIGURATION_REQUEST_SIZE(2, 2));
    EXPECT_EQ(urb->UrbHeader.Length, 40 + 24 * 2 + 24 * 2);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, c);
    ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->Length, 24 + 2 * 24);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 2u);
    EXPECT_EQ(list[0].Interface->Pipes[1].MaximumTransferSize, ULONG{PAGE_SIZE});
    ASSERT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface),
              reinterpret_cast<UCHAR*>(list[0].Interface) + 72);
    EXPECT_EQ(list[1].Interface->Length, 24);
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    ExFreePool(urb);

    USBD_INTERFACE_LIST_ENTRY empty[] = {{nullptr, nullptr}};
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(c, empty), nullptr);
}

} // namespace
} // namespace usbtest
