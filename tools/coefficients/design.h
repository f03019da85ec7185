// The design tools shared by the coefficient tables: windowed-sinc low-passes, weighted
// least-squares linear-phase FIR design, monotone interpolation of a response given at a few
// points, the response of a filter at one frequency, and the writing of integer tables as C++
// source. Double precision; only the generator uses them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace design {

double Sinc(double x);

// A Kaiser-windowed sinc low-pass of `taps` taps with its cut-off (the middle of the
// transition) at `cutoff` cycles per sample, unscaled.
std::vector<double> KaiserLowpass(std::size_t taps, double cutoff, double beta);

// The Kaiser rules: beta for a stopband attenuation of `attenuation` dB, and the transition
// width (in the unit of `rate`) that `taps` taps leave for it.
double KaiserBeta(double attenuation);
double KaiserWidth(double attenuation, std::size_t taps, double rate);

// `h` scaled so that its coefficients sum to `sum`, rounded to integers.
std::vector<std::int32_t> Quantise(const std::vector<double>& h, double sum);
// `h` multiplied by `scale`, rounded to integers.
std::vector<std::int32_t> Scale(const std::vector<double>& h, double scale);

// One point of a least-squares design: the wanted amplitude (a ratio, signed: the zero-phase
// amplitude of a linear-phase filter) at `hz`, and how much its error counts.
struct GridPoint {
    double hz;
    double target;
    double weight;
};

// The symmetric (linear-phase) filter of `taps` taps whose zero-phase amplitude fits the grid
// best in the weighted least-squares sense.
std::vector<double> LeastSquaresFir(std::size_t taps, double rate,
                                    const std::vector<GridPoint>& grid);

// The zero-phase amplitude of a symmetric filter at `hz` (its magnitude with the sign of the
// real response once the linear phase is taken out).
double Amplitude(const std::vector<double>& h, double hz, double rate);
double AmplitudeDb(const std::vector<double>& h, double hz, double rate);

// A monotone cubic (Fritsch-Carlson) through the points (x[i], y[i]), x increasing; held
// constant outside them.
class MonotoneCurve {
public:
    MonotoneCurve(std::vector<double> x, std::vector<double> y);
    double operator()(double x) const;

private:
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> slope_;
};

double ToDb(double ratio);
double FromDb(double db);

// Writes `v` as the body of a C++ array, eight values a line.
void WriteArray(std::FILE* out, const std::vector<std::int32_t>& v);
// Writes "// comment\nconst LONG name[size] = {...};".
void WriteTable(std::FILE* out, const char* comment, const char* name,
                const std::vector<std::int32_t>& v);

} // namespace design
