// quintara-storm: the machine under a storm of control codes. Each round builds a machine
// with the driver and an interface, starts several programs that open, close, bind and call
// the control device with seeded random steps (every code of the table and unknown ones,
// random lengths and contents, every role), while the interface is unplugged and plugged
// back, vanishes, and has its fault switches flipped at random, and the kernel fails user
// buffer locks and handle references now and then. A verifier stop, a sanitizer report, a
// leak at the driver's unload, a deadlock or a livelock ends the program; the seed of the
// round, printed first, repeats it.
//
// Usage: quintara-storm [--seed=S] [--rounds=N] [--codes=C] [--seconds=T] [--programs=P]
//   rounds of C control codes each (default 20000) from seeds S, S+1, ... (default 1), until
//   N rounds (default 1) or T seconds (when given) have passed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz/support/control_client.h"
#include "fuzz/support/fuzz_machine.h"
#include "platform/kernel/faults.h"
#include "platform/win32/subsystem.h"

namespace {

struct Options {
    std::uint32_t seed = 1;
    unsigned long rounds = 1;
    unsigned long codes = 20000;
    double seconds = 0;
    unsigned programs = 3;
};

bool Flag(const char* arg, const char* name, const char** value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    *value = arg + n + 1;
    return true;
}

// One program of the storm: steps from its own random bytes until the round has sent its
// codes, sleeping a millisecond between batches as a program between its calls would.
DWORD Program(std::uint32_t seed, std::atomic<unsigned long>& codes, unsigned long budget) {
    std::mt19937 random(seed);
    fuzz::ControlClient client;
    std::uint64_t counted = 0;
    std::uint8_t bytes[96];
    while (codes.load() < budget) {
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        fuzz::Input input(bytes, sizeof bytes);
        while (!input.Empty())
            client.Step(input);
        codes += client.Calls() - counted;
        counted = client.Calls();
        Sleep(1 + random() % 3);
    }
    return 0;
}

// The machine's side of the storm: time passes in random steps while the interface goes
// and comes back and its faults change.
void Weather(fuzz::FuzzMachine& fm, std::mt19937& random) {
    using peers::quintara::CommandFault;
    using peers::quintara::CommandFaultKind;
    fm.M().RunFor(1 + random() % 20);
    const unsigned roll = random() % 100;
    auto& device = fm.Interface().Device();
    if (roll < 2) { // unplugged, and plugged back a while later
        fm.M().Usb().Unplug(fm.M().Usb().PortOf(fm.Tap()));
        fm.M().RunFor(random() % 200);
        fm.Recover();
    } else if (roll < 3) { // gone from the bus on its own
        device.Vanish();
        fm.M().RunFor(random() % 200);
        fm.Recover();
    } else if (roll < 10) {
        static constexpr CommandFaultKind kKinds[] = {
            CommandFaultKind::Refuse, CommandFaultKind::Late, CommandFaultKind::NoAnswer,
            CommandFaultKind::WrongLength, CommandFaultKind::WrongSequence};
        auto plane = device.Plane().Lock();
        plane->messages.ArmCommandFault({kKinds[random() % 5], static_cast<int>(random() % 16) - 4,
                                         0, static_cast<unsigned>(1 + random() % 3)});
    } else if (roll < 12) {
        using platform::kernel::FaultSite;
        static constexpr FaultSite kSites[] = {FaultSite::UserBufferLock,
                                               FaultSite::HandleReference};
        platform::kernel::ArmFault(
            {kSites[random() % 2], {}, static_cast<unsigned>(random() % 4), 1});
    } else if (roll < 14) {
        device.ClearFaults();
        auto plane = device.Plane().Lock();
        plane->messages.ClearFaults();
    } else if (roll < 15) {
        fm.Recover();
    }
}

unsigned long Round(std::uint32_t seed, const Options& options) {
    std::printf("storm: round with seed %u (repeat: quintara-storm --seed=%u --codes=%lu "
                "--programs=%u)\n",
                seed, seed, options.codes, options.programs);
    std::fflush(stdout);
    std::mt19937 random(seed);
    auto fm = fuzz::FuzzMachine::Create();
    std::atomic<unsigned long> codes{0};
    std::vector<std::shared_ptr<platform::win32::Process>> programs;
    for (unsigned p = 0; p < options.programs; ++p) {
        const std::u16string name = u"storm" + std::u16string(1, char16_t(u'0' + p)) + u".exe";
        platform::win32::Image image;
        image.path = u"C:\\Fuzz\\" + name;
        fm->M().RegisterProgramImage(image);
        const std::uint32_t programSeed = seed * 7919u + p;
        std::shared_ptr<platform::win32::Process> process;
        fm->M().Win32().StartProcess(
            platform::win32::ProcessStart{name,
                                          {},
                                          [&codes, programSeed, &options] {
                                              return Program(programSeed, codes, options.codes);
                                          }},
            &process);
        if (process)
            programs.push_back(process);
    }
    if (random() % 2 == 0)
        fm->StartStreaming();
    while (codes.load() < options.codes)
        Weather(*fm, random);
    for (auto& process : programs)
        process->WaitForExit();
    platform::kernel::DisarmAllFaults();
    fm->Shutdown(); // the driver unloads here with its leak checks
    return codes.load();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (Flag(argv[i], "--seed", &value))
            options.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        else if (Flag(argv[i], "--rounds", &value))
            options.rounds = std::strtoul(value, nullptr, 10);
        else if (Flag(argv[i], "--codes", &value))
            options.codes = std::strtoul(value, nullptr, 10);
        else if (Flag(argv[i], "--seconds", &value))
            options.seconds = std::strtod(value, nullptr);
        else if (Flag(argv[i], "--programs", &value))
            options.programs = static_cast<unsigned>(std::strtoul(value, nullptr, 10)) % 10;
        else {
            std::fprintf(stderr, "usage: quintara-storm [--seed=S] [--rounds=N] [--codes=C] "
                                 "[--seconds=T] [--programs=P]\n");
            return 2;
        }
    }
    if (options.programs == 0)
        options.programs = 1;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    unsigned long total = 0;
    unsigned long rounds = 0;
    for (std::uint32_t seed = options.seed;; ++seed) {
        total += Round(seed, options);
        ++rounds;
        if (options.seconds > 0 ? elapsed() >= options.seconds : rounds >= options.rounds)
            break;
    }
    std::printf("storm: %lu rounds, %lu control codes in %.0f s, no finding\n", rounds, total,
                elapsed());
    return 0;
}
