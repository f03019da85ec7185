// KsCallInterface: the MIDI pins on the device's MIDI ports.
#include "driver/control/ks_call_interface.h"
#include "driver/control/ks_child_device.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"

MidiPin* KsCallInterface::FindPin(ZENTOR_KS_MIDI_PIN* pin) {
    for (PLIST_ENTRY e = pins_.Flink; e != &pins_; e = e->Flink) {
        MidiPin* candidate = ListLink<MidiPin>::From(e);
        if (reinterpret_cast<ZENTOR_KS_MIDI_PIN*>(candidate) == pin)
            return candidate;
    }
    return nullptr;
}

ZENTOR_KS_MIDI_PIN* KsCallInterface::OpenMidiPin(ULONGLONG portHandle, ULONGLONG context) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    MidiPin* pin = Device()->MidiPorts().OpenPin(portHandle, &child_->Client(), context);
    if (pin != nullptr) {
        const KIRQL irql = driver->LockSpin();
        InsertTailList(&pins_, &pin->clientLink.entry);
        ++driver->Usage().ksMidiPins;
        driver->UnlockSpin(irql);
        InterlockedIncrement(&openCount_);
    }
    driver->UnlockMutex();
    return reinterpret_cast<ZENTOR_KS_MIDI_PIN*>(pin);
}

void KsCallInterface::DestroyPin(MidiPin* pin) {
    KernelDriver* driver = Driver();
    KIRQL irql = driver->LockSpin();
    RemoveEntryList(&pin->clientLink.entry);
    InitializeListHead(&pin->clientLink.entry);
    --driver->Usage().ksMidiPins;
    driver->UnlockSpin(irql);
    Device()->MidiPorts().ClosePin(pin);
    InterlockedDecrement(&openCount_);
}

VOID KsCallInterface::CloseMidiPin(ZENTOR_KS_MIDI_PIN* pin) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    const KIRQL irql = driver->LockSpin();
    MidiPin* found = FindPin(pin);
    driver->UnlockSpin(irql);
    if (found != nullptr)
        DestroyPin(found);
    driver->UnlockMutex();
}

template <class Operation>
void KsCallInterface::OnPin(ZENTOR_KS_MIDI_PIN* pin, Operation operation) {
    KernelDriver* driver = Driver();
    const KIRQL irql = driver->LockSpin();
    if (MidiPin* found = FindPin(pin))
        operation(found);
    driver->UnlockSpin(irql);
}

VOID KsCallInterface::RunMidiPin(ZENTOR_KS_MIDI_PIN* pin) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    OnPin(pin, [](MidiPin* found) { found->Run(); });
    driver->UnlockMutex();
}

VOID KsCallInterface::ResetMidiPin(ZENTOR_KS_MIDI_PIN* pin) {
    KernelDriver* driver = Driver();
    driver->LockMutex();
    OnPin(pin, [](MidiPin* found) {
        found->Reset();
        found->HandBackUnfinished();
    });
    driver->UnlockMutex();
}

VOID KsCallInterface::KickMidiPin(ZENTOR_KS_MIDI_PIN* pin) {
    OnPin(pin, [](MidiPin* found) { found->Kick(); });
}

VOID KsCallInterface::PumpMidiPin(ZENTOR_KS_MIDI_PIN* pin) {
    OnPin(pin, [](MidiPin* found) { found->Pump(); });
}
