// The resampling stages' tables (driver/dsp/stage_tables.cpp).
//
// Method. Every table is a Kaiser-windowed sinc low-pass prototype at the stage's highest
// internal rate (for a rational stage L x the input rate of its interpolating direction):
//   h[n] = 2 fc / P x sinc(2 fc / P x (n - (N - 1) / 2)) x kaiser(n, beta)
// scaled to the table's sum and rounded to integers. For a stopband attenuation A (dB) the
// Kaiser rules give beta = 0.1102 (A - 8.7) and a transition width of
// (A - 7.95) x P / (2.285 x 2 pi x (N - 1)). The passband edge is 0.45 x the lower of the two
// rates the table converts between when the tap count leaves the transition room to stay
// below 0.55 x that rate; otherwise the transition is centred on half the lower rate, so the
// images of the lower half of the band are rejected by A (short stages at high rates keep
// the audio band flat and its images out rather than the top of the ultrasonic band).
//
// The final stage is a bank of 257 fractional-delay filters of 24 taps: row p delays by
// 12 - p / 256 frames; each row is a windowed sinc (cut-off at half the rate, so rows 0 and
// 256 are unit impulses) normalised to a sum of 1.0 in Q31.
#include "tools/coefficients/design.h"
#include "tools/coefficients/table_sets.h"
#include "tools/dsp/analysis.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct TableSpec {
    const char* name;
    const char* use;
    std::size_t taps;
    double prototypeRate; // Hz
    double lowerRate;     // the lower of the two rates converted between
    double sum;           // the integer table's sum
    double attenuation;   // dB
};

constexpr double kRationalSum = 274877906944.0; // 2^38
constexpr double kFactorSum = 2147483648.0;     // 2^31

const TableSpec kTables[] = {
    {"kTableA", "A1/A2: 44.1 <-> 48 kHz", 16320, 7056000, 44100, kRationalSum, 120},
    {"kTableB", "B1/B2: 88.2 <-> 96 kHz", 3680, 14112000, 88200, kRationalSum, 110},
    {"kTableC", "C1/C2: 88.2 <-> 48 kHz", 10880, 7056000, 48000, kRationalSum, 120},
    {"kTableD", "D1/D2: 96 <-> 176.4 kHz", 2800, 14112000, 96000, kRationalSum, 110},
    {"kTableE", "E1/E2: 176.4 <-> 192 kHz", 2560, 28224000, 176400, kRationalSum, 110},
    {"kTableH", "H1/H2: 48 <-> 96 kHz", 104, 96000, 48000, kFactorSum, 110},
    {"kTableI", "I1/I2: 44.1 <-> 88.2 kHz", 192, 88200, 44100, kFactorSum, 120},
    {"kTableJ", "J1/J2: 88.2 <-> 176.4 kHz", 32, 176400, 88200, kFactorSum, 110},
    {"kTableK", "K3: 192 -> 48 kHz (factor 4)", 208, 192000, 48000, kFactorSum, 110},
    {"kTableK2", "K2: 192 -> 96 kHz", 208, 192000, 96000, kFactorSum, 120},
    {"kTableK1", "K1: 96 -> 192 kHz", 32, 192000, 96000, kFactorSum, 110},
};

// The final stage's window.
constexpr double kFinalBeta = 9.0;
constexpr int kFinalPhases = 256;
constexpr int kFinalTaps = 24;

struct Design {
    std::vector<std::int32_t> taps;
    double passEdge; // Hz, design value
    double stopEdge;
};

Design DesignTable(const TableSpec& spec) {
    const double width = design::KaiserWidth(spec.attenuation, spec.taps, spec.prototypeRate);
    const double passEdge = std::min(0.45 * spec.lowerRate, 0.5 * spec.lowerRate - width / 2);
    const double cutoff = (passEdge + width / 2) / spec.prototypeRate; // cycles per sample
    const std::vector<double> h =
        design::KaiserLowpass(spec.taps, cutoff, design::KaiserBeta(spec.attenuation));
    return {design::Quantise(h, spec.sum), passEdge, passEdge + width};
}

std::vector<std::vector<std::int32_t>> DesignFinal() {
    std::vector<std::vector<std::int32_t>> rows(kFinalPhases + 1);
    for (int p = 0; p <= kFinalPhases; ++p) {
        std::vector<double> row(kFinalTaps);
        double sum = 0;
        for (int k = 0; k < kFinalTaps; ++k) {
            const double tau = 12.0 - k - static_cast<double>(p) / kFinalPhases;
            row[k] = design::Sinc(tau) * dspa::Kaiser(tau / 12.0, kFinalBeta);
            sum += row[k];
        }
        for (int k = 0; k < kFinalTaps; ++k) {
            const double v = std::round(row[k] / sum * 2147483648.0);
            rows[p].push_back(static_cast<std::int32_t>(std::min(v, 2147483647.0)));
        }
    }
    // Exact unit impulses at the integer delays.
    rows[0].assign(kFinalTaps, 0);
    rows[0][12] = 0x7FFFFFFF;
    rows[kFinalPhases].assign(kFinalTaps, 0);
    rows[kFinalPhases][11] = 0x7FFFFFFF;
    return rows;
}

std::size_t FftSizeFor(std::size_t taps, double rate, double resolution) {
    std::size_t n = 1;
    while (n < 8 * taps || static_cast<double>(n) < rate / resolution)
        n *= 2;
    return n;
}

// Passband (+-0.05 dB) edge, ripple up to 0.45 x the lower rate and stopband rejection.
void ReportTable(const TableSpec& spec, const Design& design) {
    std::vector<double> h(design.taps.begin(), design.taps.end());
    double sum = 0;
    for (double v : h)
        sum += v;
    const std::size_t n = FftSizeFor(h.size(), spec.prototypeRate, 10);
    const std::vector<double> mag = dspa::Magnitude(h, n, sum);
    const double bin = spec.prototypeRate / static_cast<double>(n);
    double flatTo = 0;
    double ripple045 = 0;
    double rejection = -400;
    for (std::size_t i = 0; i < mag.size(); ++i) {
        const double f = static_cast<double>(i) * bin;
        const double db = dspa::ToDb(mag[i]);
        if (flatTo == 0 && std::abs(db) > 0.05)
            flatTo = f - bin;
        if (f <= 0.45 * spec.lowerRate)
            ripple045 = std::max(ripple045, std::abs(db));
        if (f >= design.stopEdge)
            rejection = std::max(rejection, db);
    }
    std::printf("%-9s %-28s taps %5zu  flat +-0.05 dB to %7.0f Hz (%.3f x lower rate)  "
                "ripple to 0.45 x %8.4f dB  stop from %7.0f Hz (%.3f x): %6.1f dB\n",
                spec.name, spec.use, h.size(), flatTo, flatTo / spec.lowerRate, ripple045,
                design.stopEdge, design.stopEdge / spec.lowerRate, -rejection);
}

void ReportFinal(const std::vector<std::vector<std::int32_t>>& rows) {
    // The interleaved rows form one prototype at 256 x the rate.
    std::vector<double> proto(kFinalPhases * kFinalTaps);
    for (int p = 0; p < kFinalPhases; ++p)
        for (int k = 0; k < kFinalTaps; ++k)
            proto[static_cast<std::size_t>(k * kFinalPhases + p)] = rows[p][k];
    double sum = 0;
    for (double v : proto)
        sum += v;
    const std::size_t n = 1 << 20;
    const std::vector<double> mag = dspa::Magnitude(proto, n, sum);
    const double bin = 256.0 / static_cast<double>(n); // in units of the stage's rate
    double flatTo = 0;
    double rejectFrom = 0; // every frequency above is rejected by 100 dB or more
    for (std::size_t i = 0; i < mag.size(); ++i) {
        const double f = static_cast<double>(i) * bin;
        const double db = dspa::ToDb(mag[i]);
        if (flatTo == 0 && std::abs(db) > 0.05)
            flatTo = f - bin;
        if (f < 0.5)
            continue;
        if (db > -100.0)
            rejectFrom = f + bin;
    }
    std::printf("%-9s %-28s taps %5d  flat +-0.05 dB to %.3f x rate, images rejected by 100 dB "
                "from %.3f x rate (images of content below %.3f x rate)\n",
                "final", "F: variable ratio", kFinalTaps * kFinalPhases, flatTo, rejectFrom,
                1.0 - rejectFrom);
}

} // namespace

void WriteStageTables(std::FILE* out) {
    std::fprintf(out, "#include \"driver/dsp/stage_tables.h\"\n");
    for (const TableSpec& spec : kTables) {
        const Design table = DesignTable(spec);
        ReportTable(spec, table);
        design::WriteTable(out, spec.use, spec.name, table.taps);
    }
    const auto rows = DesignFinal();
    ReportFinal(rows);
    std::fprintf(out,
                 "\n// F: 257 fractional delays of 24 taps (Kaiser beta %.1f)\n"
                 "const LONG kTableFinal[%d][%d] = {\n",
                 kFinalBeta, kFinalPhases + 1, kFinalTaps);
    for (const auto& row : rows) {
        std::fprintf(out, "  {\n");
        design::WriteArray(out, row);
        std::fprintf(out, "  },\n");
    }
    std::fprintf(out, "};\n");
}
