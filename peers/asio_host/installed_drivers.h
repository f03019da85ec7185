// The ASIO drivers a host finds: the subkeys of "HKEY_LOCAL_MACHINE\SOFTWARE\ASIO", each with
// the class id ("CLSID") and description ("Description") the driver registered.
#pragma once

#include <string>
#include <vector>

#include "platform/com/combaseapi.h"

namespace peers::asio_host {

struct InstalledDriver {
    std::u16string name;
    CLSID clsid{};
    std::u16string description;
};

// Drivers whose key holds a readable class id, in the registry's order.
std::vector<InstalledDriver> InstalledDrivers();

} // namespace peers::asio_host
