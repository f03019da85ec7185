// The phono equaliser's filters (driver/dsp/phono_tables.cpp): 501 taps at 44.1 kHz and 545
// taps at 48 kHz, both symmetric (linear phase), with the same response at their rate.
//
// Method. The response is given at nine points from 20 Hz to 20 kHz; they lie close to the
// RIAA playback curve (time constants 3180, 318 and 75 us) at their level (-0.15 dB at
// 1 kHz) but not on it: a filter of these lengths spans 11 ms and cannot follow the bass
// shelf, and the points carry the ripple such a filter has there. Each filter is the
// symmetric FIR of its length that is closest to that curve in weighted least squares over a
// dense grid of frequencies (errors relative to the curve, weight 1 up to 20 kHz and 0.1
// above), with each of the nine points counted with weight 1000, so that the filter passes
// through them and stays as near the curve as its length allows in between. The driver runs
// the filter with the gain 0.5 (Q30 sums), so a table holds twice the response in Q30: the
// coefficients x 2^31, rounded.
#include "tools/coefficients/design.h"
#include "tools/coefficients/table_sets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

struct Point {
    double hz;
    double db;
};

constexpr Point kResponse[] = {{20, 18.64},   {50, 17.44},     {100, 13.68},
                               {500, 2.37},   {1000, -0.15},   {2122, -2.81},
                               {5000, -8.15}, {10000, -13.83}, {20000, -19.69}};

struct PhonoSpec {
    const char* name;
    std::size_t taps;
    double rate;
};

constexpr PhonoSpec kFilters[] = {
    {"kPhono44100", 501, 44100},
    {"kPhono48000", 545, 48000},
};

// The RIAA playback curve in dB, 0 dB at 1 kHz.
double Riaa(double hz) {
    const auto curve = [](double f) {
        const double w = 2 * std::numbers::pi * f;
        const double zero = std::hypot(1.0, w * 318e-6);
        const double poles = std::hypot(1.0, w * 3180e-6) * std::hypot(1.0, w * 75e-6);
        return design::ToDb(zero / poles);
    };
    return curve(hz) - curve(1000);
}

// The RIAA curve at the level of the table (its value at 1 kHz), in dB.
double Curve(double hz) {
    return Riaa(hz) + kResponse[4].db;
}

std::vector<double> DesignPhono(const PhonoSpec& spec) {
    std::vector<design::GridPoint> grid;
    const auto add = [&](double hz, double weight) {
        const double t = design::FromDb(Curve(hz));
        grid.push_back({hz, t, (hz > 20000 ? 0.1 : 1.0) * weight / (t * t)});
    };
    const double nyquist = spec.rate / 2;
    constexpr int kLinear = 4000;
    for (int i = 0; i <= kLinear; ++i)
        add(nyquist * i / kLinear, 1.0);
    constexpr int kLog = 400; // 10 Hz .. 2 kHz, where the linear grid is sparse
    for (int i = 0; i <= kLog; ++i)
        add(10.0 * std::pow(200.0, static_cast<double>(i) / kLog), 1.0);
    for (const Point& p : kResponse)
        grid.push_back({p.hz, design::FromDb(p.db), 1000.0 / std::pow(design::FromDb(p.db), 2)});
    return design::LeastSquaresFir(spec.taps, spec.rate, grid);
}

void Report(const PhonoSpec& spec, const std::vector<std::int32_t>& table) {
    // The response as the driver runs the table: gain 0.5, Q30.
    std::vector<double> h(table.begin(), table.end());
    double largest = 0;
    for (double& v : h) {
        largest = std::max(largest, std::abs(v));
        v /= 2147483648.0;
    }
    std::printf("%-12s %zu taps at %.0f Hz, delay %zu frames, largest coefficient %.3f x 2^31\n",
                spec.name, spec.taps, spec.rate, (spec.taps - 1) / 2, largest / 2147483648.0);
    std::printf("  at the nine points (off by):");
    for (const Point& p : kResponse) {
        const double db = design::AmplitudeDb(h, p.hz, spec.rate);
        std::printf(" %.0f Hz %+.2f (%+.3f)", p.hz, db, db - p.db);
    }
    // Off the RIAA curve (0 dB at 1 kHz), below and from 100 Hz.
    double off[2] = {};
    for (double hz = 20; hz <= 20000; hz *= 1.001) {
        const double db = design::AmplitudeDb(h, hz, spec.rate);
        double& worst = off[hz >= 100 ? 1 : 0];
        worst = std::max(worst, std::abs(db - Riaa(hz)));
    }
    std::printf("\n  off the RIAA curve by at most %.3f dB from 20 to 100 Hz, %.3f dB from 100 Hz "
                "to 20 kHz\n",
                off[0], off[1]);
}

} // namespace

void WritePhonoTables(std::FILE* out) {
    std::fprintf(out, "#include \"driver/dsp/phono_tables.h\"\n");
    for (const PhonoSpec& spec : kFilters) {
        const std::vector<std::int32_t> table = design::Scale(DesignPhono(spec), 2147483648.0);
        Report(spec, table);
        char comment[96];
        std::snprintf(comment, sizeof comment, "Phono equalisation at %.0f Hz, %zu taps", spec.rate,
                      spec.taps);
        design::WriteTable(out, comment, spec.name, table);
    }
}
