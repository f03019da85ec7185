// What the interface sends on its message IN pipe, as the started driver receives it: any
// transfer of up to 64 bytes (framed or not: command answers, status, MIDI input, MIDI
// acknowledgements and resets, unknown codes), and answers of any shape to a command the
// driver has outstanding. Each input is a series of steps:
//   [0, n, n bytes]                   the device sends the bytes as one transfer
//   [1, code, n, offset, n bytes]     the driver sends a command of that code; the device
//                                     answers with the bytes, byte 3 set to the command's
//                                     sequence + offset (when it has one)
//   [2, fault kind, value]            the device's next answer is distorted by a fault
#include <cstdint>
#include <vector>

#include "driver/boot/command_transport.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "platform/kernel/driver_scope.h"

namespace {

using peers::quintara::CommandFault;
using peers::quintara::CommandFaultKind;

struct Issued {
    DeviceCommand command;
    KEVENT done;
};

VOID CommandDone(PVOID context, DeviceCommand*) {
    KeSetEvent(&static_cast<Issued*>(context)->done, IO_NO_INCREMENT, FALSE);
}

void Send(fuzz::FuzzMachine& fm, std::span<const std::uint8_t> bytes) {
    auto plane = fm.Interface().Device().Plane().Lock();
    plane->messages.QueueRaw(plane.Now(), bytes);
}

void Answer(fuzz::FuzzMachine& fm, UsbFunctionDevice& function, fuzz::Input& input) {
    const UCHAR code = input.U8();
    std::vector<std::uint8_t> answer = input.Padded(input.U8() % 66);
    const UCHAR offset = input.U8() % 4 == 0 ? input.U8() : 0;
    {
        auto plane = fm.Interface().Device().Plane().Lock();
        plane->messages.ArmCommandFault({CommandFaultKind::NoAnswer, 0, code, 1});
    }
    Issued issued{};
    issued.command.Initialize(code, static_cast<UCHAR>(kCommandArguments + 2), 20);
    issued.command.Done = CommandDone;
    issued.command.DoneContext = &issued;
    KeInitializeEvent(&issued.done, NotificationEvent, FALSE);
    {
        platform::kernel::DriverScope scope(KernelDriver::Get()->DriverObject());
        function.Transport().Submit(&issued.command);
    }
    fm.M().RunFor(1); // the command is on its way or there
    if (answer.size() > 3)
        answer[3] = static_cast<UCHAR>(issued.command.Sequence + offset);
    Send(fm, answer);
    LARGE_INTEGER limit;
    limit.QuadPart = -100LL * 10000;
    if (KeWaitForSingleObject(&issued.done, Executive, KernelMode, FALSE, &limit) != STATUS_SUCCESS)
        __builtin_trap(); // the transport never completed the command
    // A completed command holds no more than a message of response.
    if (issued.command.ResponseLength > kMessageBytes)
        __builtin_trap();
}

void Fault(fuzz::FuzzMachine& fm, fuzz::Input& input) {
    static constexpr CommandFaultKind kKinds[] = {CommandFaultKind::Refuse, CommandFaultKind::Late,
                                                  CommandFaultKind::WrongLength,
                                                  CommandFaultKind::WrongSequence};
    const CommandFaultKind kind = kKinds[input.U8() % 4];
    int value = static_cast<std::int8_t>(input.U8());
    if (kind == CommandFaultKind::Late)
        value = value & 0x3F; // microframes; longer is only a time-out
    auto plane = fm.Interface().Device().Plane().Lock();
    plane->messages.ArmCommandFault({kind, value, 0, 1});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    UsbFunctionDevice* function = fm.Function();
    if (function == nullptr || KernelDriver::Get() == nullptr)
        __builtin_trap(); // an input before this one took the interface down
    fuzz::Input input(data, size);
    for (int step = 0; step < 16 && !input.Empty(); ++step) {
        switch (input.U8() % 3) {
        case 0: {
            const auto bytes = input.Bytes(input.U8() % 72);
            Send(fm, bytes);
            fm.M().RunFor(1);
            break;
        }
        case 1:
            Answer(fm, *function, input);
            break;
        default:
            Fault(fm, input);
            break;
        }
    }
    {
        auto plane = fm.Interface().Device().Plane().Lock();
        plane->messages.ClearFaults();
    }
    fm.M().RunFor(2);
    return 0;
}
