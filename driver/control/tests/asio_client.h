// The ASIO driver's side in a program of the machine, for the tests of the ASIO bindings and
// the statistics: its ASIO client connection with the shared page, event and double buffers,
// and the ASIO channel configuration the tests load.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "driver/control/tests/control_machine.h"
#include "platform/win32/memoryapi.h"

namespace control_test {

// Committed read-write memory of the program (released by the client).
inline void* Allocate(size_t bytes) {
    void* memory = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    EXPECT_NE(memory, nullptr);
    return memory;
}

// The ASIO driver's side inside a program: its ASIO client connection, shared page, event and
// double buffers.
class AsioClient {
public:
    AsioClient() {
        handle_ = Open();
        EXPECT_EQ(Register(handle_, ZENTOR_CLIENT_ASIO), 0u);
        page_ = static_cast<ZENTOR_ASIO_SHARED_PAGE*>(Keep(Allocate(4096)));
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~AsioClient() {
        Close();
        CloseHandle(event_);
        for (void* memory : memory_)
            VirtualFree(memory, 0, MEM_RELEASE);
    }
    // The connection goes (the driver tears the host down); the memory stays until the end.
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // Forgets the connection without closing it (the process's exit closes it).
    void Abandon() { handle_ = INVALID_HANDLE_VALUE; }

    HANDLE Handle() const { return handle_; }
    HANDLE Event() const { return event_; }
    ZENTOR_ASIO_SHARED_PAGE* Page() const { return page_; }
    void* Keep(void* memory) {
        memory_.push_back(memory);
        return memory;
    }
    LONG* NewBuffer(ULONG halfBytes) { return static_cast<LONG*>(Keep(Allocate(2 * halfBytes))); }

    DWORD Enable(ULONGLONG id) { return Call(handle_, ZENTOR_IOCTL_ASIO_ENABLE_CHANNEL, &id, 8); }
    DWORD Disable(ULONGLONG id) { return Call(handle_, ZENTOR_IOCTL_ASIO_DISABLE_CHANNEL, &id, 8); }
    DWORD Setup(ULONG frames) { return Setup(page_, event_, frames); }
    DWORD Setup(const void* page, HANDLE event, ULONG frames) {
        const ZENTOR_ASIO_BUFFER_SWITCH_SETUP setup{reinterpret_cast<ULONG_PTR>(page),
                                                    reinterpret_cast<ULONG_PTR>(event), frames};
        return Call(handle_, ZENTOR_IOCTL_ASIO_SETUP_BUFFER_SWITCH, &setup, sizeof setup);
    }
    DWORD Release() { return Call(handle_, ZENTOR_IOCTL_ASIO_RELEASE_BUFFER_SWITCH); }
    DWORD Attach(ULONGLONG id, const void* address, ULONG halfBytes, ULONG sampleSize = 4) {
        const ZENTOR_ASIO_BUFFER_ATTACH attach{id, halfBytes, sampleSize,
                                               reinterpret_cast<ULONG_PTR>(address)};
        return Call(handle_, ZENTOR_IOCTL_ASIO_ATTACH_BUFFER, &attach, sizeof attach);
    }
    DWORD Detach(ULONGLONG id) { return Call(handle_, ZENTOR_IOCTL_ASIO_DETACH_BUFFER, &id, 8); }
    DWORD Start() { return Call(handle_, ZENTOR_IOCTL_ASIO_START); }
    DWORD Stop() { return Call(handle_, ZENTOR_IOCTL_ASIO_STOP); }

    ULONG Switches() const { return std::atomic_ref<ULONG>(page_->SwitchCounter).load(); }
    ULONG Acknowledged() const { return std::atomic_ref<ULONG>(page_->AcknowledgedCounter).load(); }
    // Waits for the next switch and acknowledges it, as the ASIO driver's thread does after
    // the host has processed its half; false when none came within a second.
    bool TakeSwitch() {
        if (WaitForSingleObject(event_, 1000) != WAIT_OBJECT_0)
            return false;
        std::atomic_ref<ULONG>(page_->AcknowledgedCounter).fetch_add(1);
        return true;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    ZENTOR_ASIO_SHARED_PAGE* page_ = nullptr;
    HANDLE event_ = nullptr;
    std::vector<void*> memory_;
};

// The channel ids the driver lists, inputs and outputs.
struct ChannelIds {
    std::vector<ULONGLONG> inputs;
    std::vector<ULONGLONG> outputs;
};

inline ChannelIds ListChannels(HANDLE handle) {
    ZENTOR_CHANNEL_ID_LIST lists[2] = {};
    EXPECT_EQ(Call(handle, ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, nullptr, 0, lists, sizeof lists), 0u);
    ChannelIds ids;
    ids.inputs.assign(lists[0].Ids, lists[0].Ids + lists[0].Count);
    ids.outputs.assign(lists[1].Ids, lists[1].Ids + lists[1].Count);
    return ids;
}

inline ZENTOR_ASIO_CHANNEL_ENTRY Entry(ULONG type, ULONG index, ULONG side, const char16_t* name) {
    ZENTOR_ASIO_CHANNEL_ENTRY entry{};
    entry.PortType = type;
    entry.PortIndex = index;
    entry.SubChannel = side;
    std::char_traits<char16_t>::copy(entry.Name, name, std::char_traits<char16_t>::length(name));
    return entry;
}

// ASIO inputs: I2S input 1 left and right, DSD input 0; outputs: I2S output 0 left and
// right, DSD output 0. The DSD entries have a channel only at a DSD rate.
inline ZENTOR_ASIO_CHANNEL_CONFIG TestChannels() {
    ZENTOR_ASIO_CHANNEL_CONFIG config{};
    config.InputCount = 3;
    config.Inputs[0] = Entry(ZENTOR_PORT_TYPE_I2S, 1, 0, u"In 3");
    config.Inputs[1] = Entry(ZENTOR_PORT_TYPE_I2S, 1, 1, u"In 4");
    config.Inputs[2] = Entry(ZENTOR_PORT_TYPE_DSD, 0, 0, u"DSD In");
    config.OutputCount = 3;
    config.Outputs[0] = Entry(ZENTOR_PORT_TYPE_I2S, 0, 0, u"Out 1");
    config.Outputs[1] = Entry(ZENTOR_PORT_TYPE_I2S, 0, 1, u"Out 2");
    config.Outputs[2] = Entry(ZENTOR_PORT_TYPE_DSD, 0, 0, u"DSD Out");
    return config;
}

} // namespace control_test
