// The USB host controller with its root hub, written as a WDM bus driver on the kernel
// stand-in (the built-in driver "QxUsbHost", function driver of the root device
// "ROOT\QXUSBHOST"). Devices plugged into its ports are enumerated (device descriptor,
// address, configuration, serial number) and reported to the PnP manager as physical device
// objects; a client driver attached above one sends its URBs with
// IOCTL_INTERNAL_USB_SUBMIT_URB and obtains the bus interface with IRP_MN_QUERY_INTERFACE.
//
// Transfers run on bus time:
//   - endpoint 0, bulk and interrupt transfers are served at the next microframe boundary,
//     one per pipe at a time, in order; a control request the device answers late completes
//     that much later, one it never answers stays pending until it is cancelled;
//   - an interrupt (or bulk) IN transfer is served when the device says it has something
//     (BusPort::InterruptInReady, DeviceModel::NextIn), one device message per transfer;
//   - isochronous transfers start at the frame the URB names (at least one frame ahead, at
//     most USBD_ISO_START_FRAME_RANGE), one packet per microframe at high speed (per frame at
//     full speed); the packets of each frame are served when the frame has passed, IN data
//     written into the buffer at once, and the URB completes after its last packet.
// The host's timer (a kernel timer with a DPC: completions run at DISPATCH_LEVEL) is armed
// only for the next moment something is due, so an idle bus costs nothing; a streaming bus
// costs one expiry per frame. Nothing is allocated per packet or per transfer.
//
// Surprise removal (a device that vanishes, an unplug, a re-enumeration) completes every
// pending transfer with STATUS_DEVICE_NOT_CONNECTED / USBD_STATUS_DEVICE_GONE and fails new
// URBs the same way; the device's object is reported missing and removed. Re-enumeration
// brings the same device back after its delay as a new device object with the same identity.
//
// Threads: the DPC serves transfers; the hub thread enumerates and reports. The host calls a
// device model only with its lock held and never from a driver's thread, except for Unplug,
// which detaches the device in the caller's thread so that the model can go at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/dpc.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/timer.h"
#include "platform/sched/thread.h"
#include "platform/usb/bus_clock.h"
#include "platform/usb/host_types.h"
#include "platform/usb/usbbusif.h"

namespace platform::usb {

inline constexpr char16_t kHostDriverName[] = u"QxUsbHost";
inline constexpr char16_t kHostDeviceId[] = u"ROOT\\QXUSBHOST";
// Hold point of the hub thread before it tells the PnP manager that devices came or went.
inline constexpr char kHubReportHold[] = "usb hub report";

struct HostOptions {
    // The frame number at scheduler time 0.
    std::uint32_t initialFrame = 0x00012000;
    // The highest bus-interface version the devices' objects offer (0-3).
    USHORT busInterfaceVersion = USB_BUSIF_USBDI_VERSION_3;
    unsigned ports = 8;
};

// A port as tests and the machine see it.
struct PortStatus {
    bool plugged = false;  // a device model is in the port
    bool attached = false; // it is on the bus (enumerated)
    unsigned enumerations = 0;
    PDEVICE_OBJECT pdo = nullptr; // of the device on the bus
    std::u16string deviceId;      // "USB\VID_xxxx&PID_xxxx"
    std::u16string instanceId;
};

// A device coming onto the bus or leaving it, as the hub saw it.
struct PortEvent {
    enum class Kind { Arrived, Unplugged, Vanished, ReEnumerating, BusRemoved };
    LONGLONG time = 0; // scheduler time
    unsigned port = 0;
    Kind kind = Kind::Arrived;
    std::u16string deviceId;
    std::u16string instanceId;
};
const char* PortEventName(PortEvent::Kind kind);

class HostController {
public:
    // Creates the built-in bus driver on the kernel and, when the kernel has a PnP manager,
    // the root device it serves. One host controller per machine.
    explicit HostController(kernel::Kernel& kernel, HostOptions options = {});
    // Unplugs every device and stops the clock and the hub thread. The PnP manager must have
    // removed the bus (machine shutdown) or no driver may still be attached to a device.
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    static HostController* Current();

    // Puts a device model into a free port; it comes onto the bus at once and is enumerated
    // by the hub thread. 0 when every port is taken or the model is already plugged.
    unsigned Plug(DeviceModel& model);
    // Takes the device out of its port: pending transfers fail, the model is detached before
    // the call returns and is never called again. False for an empty port.
    bool Unplug(unsigned port);
    PortStatus Status(unsigned port) const;
    unsigned PortCount() const { return static_cast<unsigned>(ports_.size()); }
    // The port a model is plugged into, or 0.
    unsigned PortOf(const DeviceModel& model) const;
    // Every arrival and departure so far, oldest first.
    std::vector<PortEvent> Events() const;

    const BusClock& Clock() const { return clock_; }
    BusTime Now() const { return clock_.Time(); }
    PDRIVER_OBJECT Driver() const { return driver_; }
    const HostOptions& Options() const { return options_; }

    // For the bus driver's dispatch routines.
    NTSTATUS SubmitUrb(BusDevice& device, PIRP irp);
    NTSTATUS QueryBusInterface(BusDevice& device, PIRP irp);
    void AttachBusFdo(PDEVICE_OBJECT fdo, PDEVICE_OBJECT busPdo);
    void DetachBusFdo();
    std::vector<PDEVICE_OBJECT> PresentDevices();
    // A device's object got IRP_MN_REMOVE_DEVICE: true when the object is to be deleted
    // (the device is no longer on the bus).
    bool DeviceObjectRemoved(BusDevice& device);
    // The device's identity strings for IRP_MN_QUERY_ID and IRP_MN_QUERY_DEVICE_TEXT.
    std::u16string DeviceId(const BusDevice& device) const;
    std::vector<std::u16string> HardwareIds(const BusDevice& device) const;
    std::vector<std::u16string> CompatibleIds(const BusDevice& device) const;
    std::u16string InstanceId(const BusDevice& device) const;

    // Used by the ports and the timer.
    void Kick(LONGLONG due);
    void WakeHub();
    void OnTimer();
    void CancelTransfer(PIRP irp);

private:
    class Completions;
    friend class Completions;

    // Ports and the hub thread.
    void HubLoop();
    void ServicePorts();
    void AttachLocked(Port& port);
    void Enumerate(BusDevice& device);
    void DetachLocked(Port& port, Completions& done,
                      PortEvent::Kind reason = PortEvent::Kind::Unplugged);
    void NoteLocked(const BusDevice& device, PortEvent::Kind kind);
    void DeleteDeviceObjects();

    // URBs as they arrive.
    NTSTATUS Fail(PIRP irp, PURB urb, USBD_STATUS status);
    bool QueueLocked(PIRP irp, PLIST_ENTRY queue, void* owner, std::uint16_t kind,
                     std::uint8_t* buffer, PURB urb);
    NTSTATUS SubmitControl(BusDevice& device, PIRP irp, PURB urb);
    NTSTATUS SubmitTransfer(BusDevice& device, PIRP irp, PURB urb);
    USBD_STATUS CheckIsoLocked(const BusDevice& device, const Pipe& pipe, PURB urb) const;
    NTSTATUS AbortPipe(BusDevice& device, PIRP irp, PURB urb);
    Pipe* FindPipeLocked(BusDevice& device, USBD_PIPE_HANDLE handle);
    // Its queue's owner after a request left it other than by being served.
    void AfterRemovalLocked(TransferSlot& slot, PIRP irp);

    // Serving transfers (host lock held).
    void ServiceLocked(LONGLONG now, Completions& done);
    void ServiceIsoLocked(BusDevice& device, std::int64_t currentFrame, Completions& done);
    bool ServeIsoPacket(Pipe& pipe, std::int64_t frame, std::uint32_t microframe,
                        std::int64_t currentFrame, Completions& done);
    void ServiceControlLocked(BusDevice& device, LONGLONG now, Completions& done);
    void FinishUnsentLocked(BusDevice& device, PIRP irp, USBD_STATUS status, LONGLONG now,
                            Completions& done);
    void FinishControlLocked(BusDevice& device, LONGLONG now, Completions& done);
    void ServiceAsyncLocked(Pipe& pipe, LONGLONG now, Completions& done);
    LONGLONG NextDueLocked(LONGLONG now) const;
    // Whether the device may be called; detaches a device that left the bus.
    bool OnBusLocked(BusDevice& device, Completions& done);
    void ArmAt(LONGLONG due);
    void ArmLocked(LONGLONG due); // timerMutex_ held
    void FailQueueLocked(PLIST_ENTRY queue, Completions& done, USBD_STATUS status);
    void FailDeviceLocked(BusDevice& device, Completions& done, USBD_STATUS status);

    // Configuration.
    USBD_STATUS CheckSelectConfiguration(PURB urb) const;
    USBD_STATUS CheckSelectInterface(const BusDevice& device, PURB urb) const;
    void ApplySelectConfigurationLocked(BusDevice& device, PURB urb, Completions& done);
    void ApplySelectInterfaceLocked(BusDevice& device, PURB urb, Completions& done);
    void DropPipesLocked(std::vector<std::unique_ptr<Pipe>>& pipes, Completions& done,
                         USBD_STATUS status);
    void FillInterfaceLocked(BusDevice& device, Interface& target,
                             const USB_INTERFACE_DESCRIPTOR& descriptor,
                             PUSBD_INTERFACE_INFORMATION info);
    PVOID NewHandle();

    kernel::Kernel& kernel_;
    const HostOptions options_;
    BusClock clock_;
    PDRIVER_OBJECT driver_ = nullptr;

    mutable std::mutex mutex_; // ports, devices, queues, pipes
    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<std::unique_ptr<BusDevice>> devices_; // every enumeration, until the host goes
    std::vector<PortEvent> events_;
    PDEVICE_OBJECT busFdo_ = nullptr;
    PDEVICE_OBJECT busPdo_ = nullptr;
    bool busRemoved_ = false; // the bus went: nothing comes onto it any more
    std::u16string rootPath_; // the root device's instance path
    LIST_ENTRY cancelling_{}; // IRPs whose cancel routine is on its way
    std::uintptr_t nextHandle_ = 0x5100;

    // The bus timer: armed for the earliest due moment (timerMutex_ guards the arming; the two
    // moments change under it and are read without it to leave early).
    std::mutex timerMutex_;
    std::atomic<LONGLONG> armedAt_{kNever};
    // While the timer's DPC completes what it served: the moment it arms the timer for at its
    // end. An earlier arm for a later moment would be replaced by that one before it could
    // expire, so it is not made (kNever: none running).
    std::atomic<LONGLONG> settleAt_{kNever};
    KTIMER timer_{};
    KDPC dpc_{};

    // The hub thread.
    sched::Event hubWake_{};
    bool stopping_ = false;
    bool relationsChanged_ = false;
    std::unique_ptr<sched::Thread> hub_;
};

} // namespace platform::usb
