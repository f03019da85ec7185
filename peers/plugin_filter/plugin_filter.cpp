#include "peers/plugin_filter/plugin_filter.h"

#include "peers/plugin_filter/filter_device.h"
#include "platform/kernel/wdm.h"

namespace peers::plugin_filter {
namespace {

void Note(std::string call) {
    std::lock_guard lock(Filter().mutex);
    Filter().calls.push_back(std::move(call));
}

Mode CurrentMode() {
    std::lock_guard lock(Filter().mutex);
    return Filter().mode;
}

class Plugin : public IZentorPlugin {
public:
    ULONG Version() override {
        Note("version");
        return CurrentMode() == Mode::WrongVersion ? 0x122 : ZENTOR_PLUGIN_INTERFACE_VERSION;
    }
    LONG Create() override {
        Note("create");
        IZentorPluginHost* host;
        {
            std::lock_guard lock(Filter().mutex);
            host = Filter().host;
        }
        if (host != nullptr)
            Note("channels " + std::to_string(host->ChannelCount(0)) + " " +
                 std::to_string(host->ChannelCount(1)));
        return CurrentMode() == Mode::CreateFails ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    }
    LONG Prepare(ULONG, ULONG) override {
        std::lock_guard lock(Filter().mutex);
        return Filter().prepareAnswer;
    }
    VOID Start() override { Note("start"); }
    VOID Stop() override { Note("stop"); }
    VOID Unprepare() override {}
    ULONG SideUsed(ULONG, ULONG) override { return 0; }
    VOID PreMixHook(PVOID, PVOID, ULONG) override {}
    VOID PostMixHook(PVOID, PVOID, ULONG) override {}
    // Keeps what was written and reads it back, repeated to the length asked for.
    LONG DataWrite(const UCHAR* bytes, ULONG length) override {
        std::lock_guard lock(Filter().mutex);
        Filter().data.assign(bytes, bytes + length);
        Filter().calls.push_back("write " + std::to_string(length));
        return STATUS_SUCCESS;
    }
    LONG DataRead(UCHAR* buffer, ULONG length) override {
        std::lock_guard lock(Filter().mutex);
        const std::vector<UCHAR>& data = Filter().data;
        for (ULONG i = 0; i < length; ++i)
            buffer[i] = data.empty() ? 0 : data[i % data.size()];
        Filter().calls.push_back("read " + std::to_string(length));
        return STATUS_SUCCESS;
    }
};

Plugin gPlugin;

// Answers the plug-in query; false when the query is not the plug-in's or is to pass.
bool AnswerQuery(PIRP irp) {
    auto& query = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
    if (query.InterfaceType == nullptr || !(*query.InterfaceType == ZENTOR_PLUGIN_INTERFACE_GUID))
        return false;
    const Mode mode = CurrentMode();
    if (mode == Mode::NoPlugin)
        return false;
    auto* record = reinterpret_cast<ZENTOR_PLUGIN_INTERFACE*>(query.Interface);
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (record != nullptr && query.Size >= sizeof *record) {
        {
            std::lock_guard lock(Filter().mutex);
            Filter().host = record->Host;
            Filter().calls.push_back(record->Host != nullptr ? "attach" : "detach");
        }
        record->Plugin = record->Host != nullptr && mode != Mode::NullObject ? &gPlugin : nullptr;
        status = STATUS_SUCCESS;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_QUERY_INTERFACE &&
        AnswerQuery(irp))
        return STATUS_SUCCESS;
    return filter::PassDown(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return filter::AddFilterDevice(driver, pdo, sizeof(filter::FilterExtension));
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    peers::filter::InitFilterDriver(driver, Dispatch, AddDevice);
    return STATUS_SUCCESS;
}

} // namespace

void Record::Reset(Mode newMode) {
    std::lock_guard lock(mutex);
    mode = newMode;
    prepareAnswer = STATUS_SUCCESS;
    calls.clear();
    data.clear();
    host = nullptr;
}

std::vector<std::string> Record::Calls() {
    std::lock_guard lock(mutex);
    return calls;
}

Record& Filter() {
    static Record record;
    return record;
}

NTSTATUS CreateDriver(platform::kernel::Kernel& kernel) {
    return kernel.Io().CreateBuiltinDriver(kDriverName, Entry);
}

} // namespace peers::plugin_filter
