// The boot on a machine: the real driver, the installation with its images, an emulated
// interface the test owns, and a log of every request the driver sends to the bus.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/tests/driver_machine.h"

namespace boot_test {

using driver_test::DeviceState;
using driver_test::QuintaraConfig;
using driver_test::QuintaraDevice;
using Texts = std::vector<std::u16string>;

// Vendor request 0xA0: RAM and CPU control writes.
inline constexpr UCHAR kRamWrite = 0xA0;
// An FPGA id other than the interface's own, for bitstreams whose arrival register 7 shows.
inline constexpr std::uint16_t kBitstreamFpgaId = 0x6A42;

// Every URB the bus driver is given while the log lives, in order. The bus driver's dispatch
// routine is wrapped for it (and given back) while the machine is quiescent; one log at a
// time.
class UrbLog {
public:
    explicit UrbLog(machine::Machine& machine);
    ~UrbLog();
    UrbLog(const UrbLog&) = delete;
    UrbLog& operator=(const UrbLog&) = delete;

    struct Entry {
        USHORT function;
        UCHAR request; // vendor requests
        USHORT value;  // vendor requests; descriptor requests: type << 8 | index
        ULONG length;
        std::vector<UCHAR> out; // data sent (vendor requests and bulk writes)
        bool afterVanish;       // the watched interface had left the bus for good
        LONGLONG ms;            // when it was sent
    };

    // The interface whose vanishing counts for Entry::afterVanish.
    void Watch(const QuintaraDevice* device) { watched_ = device; }
    std::vector<Entry> Entries() const;
    std::vector<Entry> VendorRequests(UCHAR request) const;
    std::size_t Count() const;
    // Sent after the watched interface vanished.
    std::size_t SentAfterVanish() const;

private:
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
    void Record(const URB& urb);

    machine::Machine& machine_;
    PDRIVER_OBJECT driver_;
    PDRIVER_DISPATCH original_;
    const QuintaraDevice* watched_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    static inline UrbLog* active_ = nullptr;
};

class BootTest : public driver_test::DriverMachineTest {
public:
    using Settings = InstallSettings;

protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs an interface of the test's own (watched by the log) and waits until the PnP
    // manager has settled it; its port.
    unsigned PlugWatched(const QuintaraConfig& config);
    QuintaraDevice& Watched() { return interface_->Device(); }

    // The interface's device key below HKEY_LOCAL_MACHINE.
    const std::u16string& DeviceKey() const { return deviceKey_; }
    // "BootCounter" of the interface's device key (nullopt when it has none).
    std::optional<ULONG> BootCounter();
    void SetBootCounter(ULONG value);
    // Booted and listed: the start went through with the application running.
    bool Booted();
    // Waits until the interface is booted (or the time runs out).
    bool AwaitBooted(LONGLONG timeoutMs = 5000);
    std::vector<std::string> DeviceEvents();

    std::unique_ptr<UrbLog> log_;
    std::unique_ptr<machine::PluggedInterface> interface_;
    std::u16string deviceKey_;
};

} // namespace boot_test
