// The requests a pass of the host finished, completed once the host's lock is released (a
// completion routine may send the next request at once). They complete at DISPATCH_LEVEL in
// the bus driver's scope, as a host controller's DPC completes them.
#pragma once

#include "platform/usb/host_controller.h"

namespace platform::usb {

class HostController::Completions {
public:
    explicit Completions(HostController& host) : host_(host) { InitializeListHead(&list_); }
    ~Completions();
    Completions(const Completions&) = delete;
    Completions& operator=(const Completions&) = delete;

    // Takes a queued request off its queue with this outcome. When its cancel routine is
    // already on its way, the request is left to it instead (kept where it can find it).
    void Take(PIRP irp, USBD_STATUS status);
    // Completes a request that is no longer queued (or never was) with this outcome.
    void Add(PIRP irp, USBD_STATUS status);

private:
    HostController& host_;
    LIST_ENTRY list_;
};

} // namespace platform::usb
