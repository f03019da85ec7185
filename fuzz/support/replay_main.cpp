// The driver of a fuzz target in builds without libFuzzer: it runs every input file named on
// the command line (or found in a named directory, in name order), then a fixed number of
// inputs made by mutating them with a seeded generator, so a run repeats exactly. It takes
// libFuzzer's flags for these (-runs=N, -seed=S, -max_len=L) and ignores the others, so the
// tests call both kinds of program alike. An input that stops the program (a signal or a
// sanitizer report) is written to crash-<hash> in the working directory first.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input running now and what it is, for the crash report.
const Bytes* g_current = nullptr;
std::string g_what;

void WriteCrash() {
    if (!g_current)
        return;
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t b : *g_current)
        hash = (hash ^ b) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "crash-%016llx", static_cast<unsigned long long>(hash));
    if (FILE* f = std::fopen(name, "wb")) {
        std::fwrite(g_current->data(), 1, g_current->size(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "\n== fuzz: %s stopped the target; input written to %s/%s\n",
                 g_what.c_str(), std::filesystem::current_path().c_str(), name);
    g_current = nullptr;
}

void OnSignal(int signal) {
    WriteCrash();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Small changes of the kind that find parser faults: bits, boundary values, lengths, spliced
// pieces of other inputs.
class Mutator {
public:
    Mutator(std::uint32_t seed, std::size_t maxLength) : random_(seed), maxLength_(maxLength) {}

    Bytes Make(const std::vector<Bytes>& inputs) {
        Bytes bytes = inputs.empty() ? Bytes{} : inputs[Below(inputs.size())];
        const unsigned count = 1 + Below(4);
        for (unsigned i = 0; i < count; ++i)
            Mutate(bytes, inputs);
        if (bytes.size() > maxLength_)
            bytes.resize(maxLength_);
        return bytes;
    }

private:
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

    void Mutate(Bytes& bytes, const std::vector<Bytes>& inputs) {
        static constexpr std::uint32_t kInteresting[] = {
            0,      1,      2,      0x7F,       0x80,       0xFF,      0x100,
            0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        switch (Below(8)) {
        case 0: // flip a bit
            if (!bytes.empty())
                bytes[Below(bytes.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
            break;
        case 1: // a random byte
            if (!bytes.empty())
                bytes[Below(bytes.size())] = static_cast<std::uint8_t>(random_());
            break;
        case 2: { // a boundary value of 1, 2 or 4 bytes
            if (bytes.empty())
                break;
            const std::uint32_t value = kInteresting[Below(std::size(kInteresting))];
            const std::size_t width = std::size_t{1} << Below(3);
            const std::size_t at = Below(bytes.size());
            for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
            break;
        }
        case 3: { // insert random bytes
            const std::size_t at = Below(bytes.size() + 1);
            const std::size_t n = 1 + Below(8);
            Bytes insert(n);
            for (auto& b : insert)
                b = static_cast<std::uint8_t>(random_());
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(),
                         insert.end());
            break;
        }
        case 4: { // erase a range
            if (bytes.empty())
                break;
            const std::size_t at = Below(bytes.size());
            const std::size_t n = 1 + Below(std::min<std::size_t>(16, bytes.size() - at));
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 5: // cut the end
            bytes.resize(Below(bytes.size() + 1));
            break;
        case 6: { // copy a range within the input
            if (bytes.size() < 2)
                break;
            const std::size_t from = Below(bytes.size());
            const std::size_t to = Below(bytes.size());
            const std::size_t n = 1 + Below(std::min(bytes.size() - from, bytes.size() - to));
            std::memmove(bytes.data() + to, bytes.data() + from, n);
            break;
        }
        default: { // splice in a piece of another input
            if (inputs.empty())
                break;
            const Bytes& other = inputs[Below(inputs.size())];
            if (other.empty())
                break;
            const std::size_t from = Below(other.size());
            const std::size_t n = 1 + Below(other.size() - from);
            const std::size_t at = Below(bytes.size() + 1);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        }
    }

    std::mt19937 random_;
    std::size_t maxLength_;
};

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    unsigned long runs = 0;
    std::uint32_t seed = 1;
    std::size_t maxLength = 4096;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0)
            runs = std::strtoul(arg.c_str() + 6, nullptr, 10);
        else if (arg.rfind("-seed=", 0) == 0)
            seed = static_cast<std::uint32_t>(std::strtoul(arg.c_str() + 6, nullptr, 10));
        else if (arg.rfind("-max_len=", 0) == 0)
            maxLength = std::strtoul(arg.c_str() + 9, nullptr, 10);
        else if (arg.rfind("-", 0) == 0)
            continue; // a libFuzzer flag this driver does not need
        else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else
            files.emplace_back(arg);
    }

    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(WriteCrash);
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, OnSignal);

    std::vector<Bytes> inputs;
    for (const auto& file : files) {
        inputs.push_back(ReadFile(file));
        g_what = file.string();
        g_current = &inputs.back();
        LLVMFuzzerTestOneInput(inputs.back().data(), inputs.back().size());
        g_current = nullptr;
    }
    Mutator mutator(seed, maxLength);
    for (unsigned long run = 0; run < runs; ++run) {
        const Bytes bytes = mutator.Make(inputs);
        g_what = "mutation " + std::to_string(run) + " (seed " + std::to_string(seed) + ")";
        g_current = &bytes;
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        g_current = nullptr;
    }
    std::printf("fuzz: %zu inputs replayed and %lu mutations run, no finding\n", files.size(),
                runs);
    return 0;
}
