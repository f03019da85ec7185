// The ordered device objects of one driver connection. The list owns its objects: DeleteAll
// (and the list's destructor) destroys them. It holds at most as many devices as the
// driver's device list.
#pragma once

#include "lib/zentor/zentor_device.h"

class ZentorDeviceList {
public:
    ZentorDeviceList() = default;
    ~ZentorDeviceList() { DeleteAll(); }
    ZentorDeviceList(const ZentorDeviceList&) = delete;
    ZentorDeviceList& operator=(const ZentorDeviceList&) = delete;

    DWORD Count() const { return count_; }
    // Null past the end.
    ZentorDevice* GetAt(DWORD index) const;
    // The first device with the same USB vendor and product id and the same first serial
    // string (compared within its field); null when none.
    ZentorDevice* Find(const ZENTOR_DEVICE_DESCRIPTOR& descriptor) const;
    ZentorDevice* FindById(ULONGLONG deviceId) const;
    // Appends; ZENTOR_STATUS_NO_RESOURCES (nothing changes) when the list is full.
    DWORD Add(ZentorDevice* device);
    // Removes the first entry holding `device` without destroying it; false when absent.
    bool Remove(ZentorDevice* device);
    // Destroys every device and empties the list; returns how many there were.
    DWORD DeleteAll();
    // Hands every device over to `target`, in order (this list ends up empty).
    void MoveAllTo(ZentorDeviceList* target);

private:
    ZentorDevice* devices_[ZENTOR_MAX_DEVICES] = {};
    DWORD count_ = 0;
};

// Whether two descriptors name the same physical device: vendor id, product id and the
// first serial string, character by character within the field.
bool ZentorSameDevice(const ZENTOR_DEVICE_DESCRIPTOR& a, const ZENTOR_DEVICE_DESCRIPTOR& b);
