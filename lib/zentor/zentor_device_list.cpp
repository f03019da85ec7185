#include "lib/zentor/zentor_device_list.h"

#include "zentor_status.h"

bool ZentorSameDevice(const ZENTOR_DEVICE_DESCRIPTOR& a, const ZENTOR_DEVICE_DESCRIPTOR& b) {
    if (a.VendorId != b.VendorId || a.ProductId != b.ProductId)
        return false;
    // The field need not be terminated: the comparison stays inside it.
    for (DWORD i = 0; i < ZENTOR_SERIAL_SHORT_CHARS; ++i) {
        if (a.Serial[i] != b.Serial[i])
            return false;
        if (a.Serial[i] == 0)
            break;
    }
    return true;
}

ZentorDevice* ZentorDeviceList::GetAt(DWORD index) const {
    return index < count_ ? devices_[index] : nullptr;
}

ZentorDevice* ZentorDeviceList::Find(const ZENTOR_DEVICE_DESCRIPTOR& descriptor) const {
    for (DWORD i = 0; i < count_; ++i)
        if (ZentorSameDevice(devices_[i]->Descriptor(), descriptor))
            return devices_[i];
    return nullptr;
}

ZentorDevice* ZentorDeviceList::FindById(ULONGLONG deviceId) const {
    for (DWORD i = 0; i < count_; ++i)
        if (devices_[i]->DeviceId() == deviceId)
            return devices_[i];
    return nullptr;
}

DWORD ZentorDeviceList::Add(ZentorDevice* device) {
    if (count_ == ZENTOR_MAX_DEVICES)
        return ZENTOR_STATUS_NO_RESOURCES;
    devices_[count_++] = device;
    return 0;
}

bool ZentorDeviceList::Remove(ZentorDevice* device) {
    for (DWORD i = 0; i < count_; ++i) {
        if (devices_[i] != device)
            continue;
        for (DWORD j = i + 1; j < count_; ++j)
            devices_[j - 1] = devices_[j];
        devices_[--count_] = nullptr;
        return true;
    }
    return false;
}

DWORD ZentorDeviceList::DeleteAll() {
    const DWORD deleted = count_;
    while (count_ > 0) {
        ZentorDevice* device = devices_[--count_];
        devices_[count_] = nullptr;
        delete device;
    }
    return deleted;
}

void ZentorDeviceList::MoveAllTo(ZentorDeviceList* target) {
    for (DWORD i = 0; i < count_; ++i) {
        if (target->Add(devices_[i]) != 0)
            delete devices_[i]; // cannot happen between two lists of the same capacity
        devices_[i] = nullptr;
    }
    count_ = 0;
}
