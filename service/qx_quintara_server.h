// The product's server: its device objects and the control panel's requests (sound-endpoint
// layout, input switches, master volume, saving the settings) and the ASIO driver's format
// request.
#pragma once

#include <memory>

#include "service/qx_quintara_device.h"
#include "service/zentor_server.h"

class QXQuintaraServer : public ZentorServer {
public:
    static std::unique_ptr<ZentorServer> Create();
    ~QXQuintaraServer() override = default;

    ZentorDevice* CreateDevice() override { return new QXQuintaraDevice(GetRegistryPath()); }

protected:
    DWORD OnProductRequest(const ZentorMessage& request, ZentorMessage* reply) override;

private:
    DWORD OnSetDsdMode(const ZentorMessage& request);
    DWORD OnSetSoundDeviceConfig(QXQuintaraDevice& device, const QUINTARA_DEVICE_REQUEST& request);
    DWORD OnSetGpio(QXQuintaraDevice& device, const QUINTARA_DEVICE_REQUEST& request);
    DWORD OnSetMasterVolume(QXQuintaraDevice& device, const QUINTARA_DEVICE_REQUEST& request);
    // A data reply: its code and the 16-byte payload.
    static DWORD Answer(ZentorMessage* reply, DWORD code, const QUINTARA_DEVICE_REQUEST& data);
};
