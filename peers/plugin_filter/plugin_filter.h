// A test peer: an upper filter driver that offers the driver's plug-in interface, as a
// third party's audio plug-in would. It passes every request down except the plug-in query
// (IRP_MN_QUERY_INTERFACE of ZENTOR_PLUGIN_INTERFACE_GUID), which it answers as told: with a
// working plug-in object, a null object, an object of another version, or one whose create
// fails; or it lets the query pass as if it had no plug-in. It records what the driver did.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "zentor_plugin.h"

namespace peers::plugin_filter {

// The built-in filter driver's name; a driver package names it among its upper filters.
inline constexpr char16_t kDriverName[] = u"QxPluginFilter";

enum class Mode {
    Working,      // a plug-in object that creates successfully
    NullObject,   // answers the query without an object
    WrongVersion, // an object that reports version 0x122
    CreateFails,  // an object whose create answers STATUS_UNSUCCESSFUL
    NoPlugin,     // passes the query down
};

struct Record {
    std::mutex mutex;
    Mode mode = Mode::Working;
    // What the driver did, in order: "attach" (a query naming the driver's object),
    // "detach" (a query without it), "version", "create", "channels N", "start", "stop".
    std::vector<std::string> calls;
    IZentorPluginHost* host = nullptr; // the driver's object while attached
    LONG prepareAnswer = 0;            // what the plug-in's prepare returns
    // The plug-in's data: what the last data write gave ("write N"), read back by data reads
    // ("read N").
    std::vector<UCHAR> data;

    void Reset(Mode newMode);
    std::vector<std::string> Calls();
};
Record& Filter();

// Creates the built-in filter driver on the current kernel.
NTSTATUS CreateDriver(platform::kernel::Kernel& kernel);

} // namespace peers::plugin_filter
