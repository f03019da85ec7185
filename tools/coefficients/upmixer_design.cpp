// The upmixer's filters (driver/dsp/upmixer_tables.cpp), all symmetric (linear phase) and
// designed at 48 kHz (the driver uses them at 44.1 kHz as well):
//
// - kLfeResample, 288 taps: the LFE path's decimation by 32 (gain 1/64: the table sums to
//   2^36) and, 9 taps per phase, its interpolation back by 32 (gain 0.5: each phase sums to
//   about 2^31). A Kaiser-windowed sinc low-pass whose transition is centred at 650 Hz, below
//   the 750 Hz half rate of the LFE filter, so that its largest coefficient fits 31 bits; its
//   stopband starts where the aliases and images of the LFE band (1500 Hz - 150 Hz) would fall.
// - kLfeFilter, 42 taps at 1500 Hz (the 1/32 rate; gain 0.5, Q30 sums: Q31 coefficients):
//   shapes the LFE response. The response wanted from the whole LFE path is given at six
//   points (+0.4 dB at 20 Hz, -0.2 dB at 80 Hz, -3.2 dB at 100 Hz, -9 dB at 120 Hz, -25 dB at
//   150 Hz) and a stopband (below -60 dB from 200 Hz); between the points a monotone cubic in
//   dB. The filter is the weighted least-squares fit of that response divided by the
//   resampling filter's response (which the path applies twice), with the six points counted
//   heavily and the stopband weights raised by Lawson's iteration until it is equiripple.
// - kReverbFilter, 72 taps (Q31): band-limits the reverb: -31 dB at 100 Hz, -7 dB at 500 Hz,
//   0 dB from 1 to 6 kHz (within 0.7 dB), below -55 dB from 8 kHz; designed the same way
//   (points counted heavily, a monotone cubic between them, Lawson's iteration on the
//   stopband, 6 to 8 kHz left free).
#include "tools/coefficients/design.h"
#include "tools/coefficients/table_sets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr double kLfeRate = kRate / 32;

constexpr std::size_t kResampleTaps = 288;
constexpr double kResampleAttenuation = 90;
constexpr double kResampleCutoff = 650;
constexpr double kResampleSum = 68719476736.0; // 2^36

constexpr std::size_t kLfeTaps = 42;
constexpr std::size_t kReverbTaps = 72;
constexpr double kQ31 = 2147483648.0;

struct Point {
    double hz;
    double db;
};

constexpr Point kLfePoints[] = {{20, 0.4}, {80, -0.2}, {100, -3.2}, {120, -9}, {150, -25}};
constexpr double kLfeStopHz = 200;
constexpr double kLfeStopDb = -60;
// How much the stopband counts against the points and the band in front of it: chosen for
// 4 dB of margin below the stopband limit with the points still met within 0.1 dB.
constexpr double kLfeStopWeight = 1e4;

constexpr Point kReverbPoints[] = {{100, -31}, {500, -7}};
constexpr double kReverbPassLow = 1000;
constexpr double kReverbPassHigh = 6000;
constexpr double kReverbStopHz = 8000;
// Chosen for 10 dB of margin below the stopband limit with the band 1-6 kHz within 0.4 dB.
constexpr double kReverbStopWeight = 300;

// Least squares over `grid` and a stopband from `stopHz` to half the rate on the grid of
// `steps` steps (wanted 0, each point with the weight `stopWeight` at first), then Lawson's
// iteration on the stopband weights: each grows with its point's error (their total stays),
// so the stopband becomes equiripple.
std::vector<double> FitWithStopband(std::size_t taps, double rate,
                                    std::vector<design::GridPoint> grid, int steps, double stopHz,
                                    double stopWeight) {
    const std::size_t stopFirst = grid.size();
    for (int i = 0; i <= steps; ++i) {
        const double hz = rate / 2 * i / steps;
        if (hz >= stopHz)
            grid.push_back({hz, 0.0, stopWeight});
    }
    double total = 0;
    for (std::size_t i = stopFirst; i < grid.size(); ++i)
        total += grid[i].weight;
    std::vector<double> h = design::LeastSquaresFir(taps, rate, grid);
    for (int round = 0; round < 60; ++round) {
        double sum = 0;
        for (std::size_t i = stopFirst; i < grid.size(); ++i) {
            grid[i].weight *= std::abs(design::Amplitude(h, grid[i].hz, rate));
            sum += grid[i].weight;
        }
        for (std::size_t i = stopFirst; i < grid.size(); ++i)
            grid[i].weight *= total / sum;
        h = design::LeastSquaresFir(taps, rate, grid);
    }
    return h;
}

// The amplitude wanted between the points, in dB over linear frequency.
design::MonotoneCurve Between(const Point* points, std::size_t count, double lastHz,
                              double lastDb) {
    std::vector<double> x;
    std::vector<double> y;
    for (std::size_t i = 0; i < count; ++i) {
        x.push_back(points[i].hz);
        y.push_back(points[i].db);
    }
    x.push_back(lastHz);
    y.push_back(lastDb);
    return design::MonotoneCurve(x, y);
}

std::vector<double> DesignResample() {
    return design::KaiserLowpass(kResampleTaps, kResampleCutoff / kRate,
                                 design::KaiserBeta(kResampleAttenuation));
}

// The resampling filter's amplitude at `hz` with a unity gain at DC.
double ResampleGain(const std::vector<std::int32_t>& resample, double hz) {
    const std::vector<double> h(resample.begin(), resample.end());
    return design::Amplitude(h, hz, kRate) / kResampleSum;
}

std::vector<double> DesignLfe(const std::vector<std::int32_t>& resample) {
    const design::MonotoneCurve curve =
        Between(kLfePoints, std::size(kLfePoints), kLfeStopHz, kLfeStopDb);
    std::vector<design::GridPoint> grid;
    constexpr int kSteps = 750;
    const auto wanted = [&](double hz, double db) {
        const double r = ResampleGain(resample, hz);
        return design::FromDb(db) / (r * r);
    };
    for (int i = 0; i <= kSteps; ++i) {
        const double hz = kLfeRate / 2 * i / kSteps;
        if (hz >= kLfeStopHz)
            continue;
        const double t = wanted(hz, curve(hz));
        grid.push_back({hz, t, 1.0 / (t * t)});
    }
    for (const Point& p : kLfePoints) {
        const double t = wanted(p.hz, p.db);
        grid.push_back({p.hz, t, 1000.0 / (t * t)});
    }
    return FitWithStopband(kLfeTaps, kLfeRate, grid, kSteps, kLfeStopHz, kLfeStopWeight);
}

std::vector<double> DesignReverb() {
    std::vector<Point> points(std::begin(kReverbPoints), std::end(kReverbPoints));
    const design::MonotoneCurve curve = Between(points.data(), points.size(), kReverbPassLow, 0.0);
    std::vector<design::GridPoint> grid;
    constexpr int kSteps = 4800;
    for (int i = 0; i <= kSteps; ++i) {
        const double hz = kRate / 2 * i / kSteps;
        if (hz > kReverbPassHigh)
            continue;
        const double db = hz < kReverbPoints[0].hz ? kReverbPoints[0].db : curve(hz);
        const double t = design::FromDb(db);
        grid.push_back({hz, t, (hz >= kReverbPassLow ? 1.0 : 0.01) / (t * t)});
    }
    for (const Point& p : kReverbPoints) {
        const double t = design::FromDb(p.db);
        grid.push_back({p.hz, t, 1000.0 / (t * t)});
    }
    return FitWithStopband(kReverbTaps, kRate, grid, kSteps, kReverbStopHz, kReverbStopWeight);
}

double Largest(const std::vector<std::int32_t>& table) {
    double largest = 0;
    for (std::int32_t v : table)
        largest = std::max(largest, std::abs(static_cast<double>(v)));
    return largest / kQ31;
}

// The largest amplitude (dB) of `h` from `from` to `to`.
double Peak(const std::vector<double>& h, double rate, double from, double to) {
    double peak = -400;
    for (double hz = from; hz <= to; hz += 1)
        peak = std::max(peak, design::AmplitudeDb(h, hz, rate));
    return peak;
}

void ReportResample(const std::vector<std::int32_t>& table) {
    const std::vector<double> h(table.begin(), table.end());
    double flat = 0;
    for (double hz = 0; hz <= 150; hz += 1)
        flat = std::max(flat, std::abs(design::ToDb(ResampleGain(table, hz))));
    double reject = -400;
    for (double hz = 1500 - 150; hz <= kRate / 2; hz += 1)
        reject = std::max(reject, design::ToDb(std::abs(ResampleGain(table, hz))));
    std::printf("kLfeResample  %zu taps at %.0f Hz, largest coefficient %.3f x 2^31: within "
                "%.3f dB to 150 Hz, %.1f dB from 1350 Hz\n",
                table.size(), kRate, Largest(table), flat, reject);
}

void ReportLfe(const std::vector<std::int32_t>& table, const std::vector<std::int32_t>& resample) {
    const std::vector<double> h(table.begin(), table.end());
    const auto path = [&](double hz) {
        const double r = ResampleGain(resample, hz);
        return design::ToDb(std::abs(design::Amplitude(h, hz, kLfeRate) / kQ31 * r * r));
    };
    std::printf("kLfeFilter    %zu taps at %.0f Hz, largest coefficient %.3f x 2^31; the LFE path:",
                table.size(), kLfeRate, Largest(table));
    for (const Point& p : kLfePoints)
        std::printf(" %.0f Hz %+.2f dB", p.hz, path(p.hz));
    double stop = -400;
    for (double hz = kLfeStopHz; hz <= kLfeRate / 2; hz += 0.5)
        stop = std::max(stop, path(hz));
    std::printf(", at most %.1f dB from %.0f Hz\n", stop, kLfeStopHz);
}

void ReportReverb(const std::vector<std::int32_t>& table) {
    std::vector<double> h(table.begin(), table.end());
    for (double& v : h)
        v /= kQ31;
    std::printf("kReverbFilter %zu taps at %.0f Hz, largest coefficient %.3f x 2^31:", table.size(),
                kRate, Largest(table));
    for (const Point& p : kReverbPoints)
        std::printf(" %.0f Hz %+.2f dB", p.hz, design::AmplitudeDb(h, p.hz, kRate));
    double low = 400;
    double high = -400;
    for (double hz = kReverbPassLow; hz <= kReverbPassHigh; hz += 1) {
        const double db = design::AmplitudeDb(h, hz, kRate);
        low = std::min(low, db);
        high = std::max(high, db);
    }
    std::printf(", %+.2f to %+.2f dB from 1 to 6 kHz, at most %.1f dB from 8 kHz\n", low, high,
                Peak(h, kRate, kReverbStopHz, kRate / 2));
}

} // namespace

void WriteUpmixerTables(std::FILE* out) {
    std::fprintf(out, "#include \"driver/dsp/upmixer_tables.h\"\n");
    const std::vector<std::int32_t> resample = design::Quantise(DesignResample(), kResampleSum);
    ReportResample(resample);
    design::WriteTable(out, "LFE decimation and interpolation by 32, 288 taps (sum 2^36)",
                       "kLfeResample", resample);
    const std::vector<std::int32_t> lfe = design::Scale(DesignLfe(resample), kQ31);
    ReportLfe(lfe, resample);
    design::WriteTable(out, "LFE filter at 1/32 of the rate, 42 taps (Q31)", "kLfeFilter", lfe);
    const std::vector<std::int32_t> reverb = design::Scale(DesignReverb(), kQ31);
    ReportReverb(reverb);
    design::WriteTable(out, "Reverb band limit, 72 taps (Q31)", "kReverbFilter", reverb);
}
