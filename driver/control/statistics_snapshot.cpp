#include "driver/control/statistics_snapshot.h"

#include "driver/control/asio_host.h"
#include "driver/control/statistics_writer.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"

void FillStatistics(KernelDriver& driver, ZENTOR_STATISTICS* snapshot, bool clear) {
    RtlZeroMemory(snapshot, sizeof *snapshot);
    StatisticsWriter writer(snapshot, clear);
    const KIRQL irql = driver.LockSpin();
    snapshot->ConfigurationGeneration = static_cast<ULONG>(driver.ConfigurationGeneration());
    for (UsbFunctionDevice* device = driver.NextDevice(nullptr); device != nullptr;
         device = driver.NextDevice(device))
        device->AddStatistics(writer);
    StreamEngine& engine = driver.Clock().Engine();
    for (AsioSwitchClient* client = engine.NextAsioHostLocked(nullptr); client != nullptr;
         client = engine.NextAsioHostLocked(client)) {
        auto* host = static_cast<AsioHost*>(client);
        QX_STAT_PUT(writer, AsioHosts, host->StatisticsLocked());
        if (clear)
            host->ClearStatisticsLocked();
    }
    driver.UnlockSpin(irql);
}
