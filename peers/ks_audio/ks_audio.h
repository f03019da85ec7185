// A test peer: the KS audio driver stand-in. It is the function driver of the driver's KS
// child device: at the child's start it binds through the interface query (its callback
// object in, the driver's call interface out), and tests (or the machine's demo) then use it as
// the Windows sound endpoints would: list the endpoints, open and attach wave streams that
// play a generated signal or record, open MIDI pins that send and receive, set endpoint
// volumes and ask for rates. Every buffer it lends the driver is kept in a ledger.
#pragma once

#include <memory>
#include <vector>

#include "peers/ks_audio/ks_audio_device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pnp_manager.h"

namespace peers::ks_audio {

// The built-in driver's name.
inline constexpr char16_t kDriverName[] = u"QxKsAudio";

// Creates the built-in driver on the current kernel.
NTSTATUS CreateDriver(platform::kernel::Kernel& kernel);
// The package that makes it the function driver of the KS child of an interface with that
// vendor and product id, under the driver's KS enumerator name.
platform::kernel::DriverPackage Package(USHORT vendorId, USHORT productId,
                                        const char16_t* enumerator = u"ZENTOR_ENUM");

// The KS child devices it serves now, in the order they started.
std::vector<std::shared_ptr<KsAudioDevice>> Devices();
// The first device that is bound, or null.
std::shared_ptr<KsAudioDevice> BoundDevice();
// How many devices it has served since the process started (for rebinding checks).
size_t DevicesServed();

} // namespace peers::ks_audio
