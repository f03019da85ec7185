// Double-precision signal analysis for the developer tools and the tests of the DSP code:
// a radix-2 FFT, the Kaiser window, a least-squares tone fit and THD+N from a windowed
// spectrum. Never linked into the driver.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dspa {

// In-place FFT of a power-of-two length (forward, no scaling).
void Fft(std::vector<std::complex<double>>& data);

// The zeroth-order modified Bessel function of the first kind.
double BesselI0(double x);
// The Kaiser window at position t in -1..1 (0 outside).
double Kaiser(double t, double beta);

// Amplitude, phase and offset of the tone of `cycles` cycles per sample that best fits
// `samples` (least squares).
struct ToneFit {
    double amplitude;
    double phase;
    double offset;
};
ToneFit FitTone(const std::vector<double>& samples, double cycles);

// THD+N of the tone at `toneHz` in dB relative to the tone: the power in [lowHz, highHz]
// outside the tone's main lobe over the tone's power, from a 7-term Blackman-Harris
// windowed spectrum (side lobes below -180 dB). `samples` is cut to a power of two.
double ThdPlusNoiseDb(const std::vector<double>& samples, double rate, double toneHz, double lowHz,
                      double highHz);

// Magnitude response of an FIR filter relative to `dcGain` (a ratio, not dB) at the
// fftSize / 2 + 1 frequencies i x rate / fftSize; fftSize is a power of two, at least the
// number of taps.
std::vector<double> Magnitude(const std::vector<double>& taps, std::size_t fftSize, double dcGain);

// `frames` samples of a sine of `hz` at `dbfs` (0 dBFS: an amplitude of 0x7FFFFF) starting at
// phase 0, rounded to 24 bits, in the driver's internal sample format (audio in the top 24
// bits).
std::vector<std::int32_t> Tone(double rate, double hz, double dbfs, std::size_t frames);

inline double ToDb(double ratio) {
    return ratio > 0 ? 20.0 * std::log10(ratio) : -400.0;
}

} // namespace dspa
