#include "tools/dsp/analysis.h"

#include <algorithm>
#include <numbers>

namespace dspa {

void Fft(std::vector<std::complex<double>>& data) {
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                // Twiddles computed directly (not by recurrence) keep the error near 1e-16.
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> odd = data[start + k + len / 2] * w;
                data[start + k + len / 2] = data[start + k] - odd;
                data[start + k] += odd;
            }
        }
    }
}

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 500 && term > sum * 1e-18; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

double Kaiser(double t, double beta) {
    if (t < -1.0 || t > 1.0)
        return 0.0;
    return BesselI0(beta * std::sqrt(1.0 - t * t)) / BesselI0(beta);
}

ToneFit FitTone(const std::vector<double>& samples, double cycles) {
    // Normal equations of x ~ a cos + b sin + c.
    double m[3][3] = {};
    double v[3] = {};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phi = 2.0 * std::numbers::pi * cycles * static_cast<double>(i);
        const double basis[3] = {std::cos(phi), std::sin(phi), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * samples[i];
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination (the system is small and well conditioned).
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c)
                m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    }
    double x[3];
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    return {std::hypot(x[0], x[1]), std::atan2(-x[1], x[0]), x[2]};
}

double ThdPlusNoiseDb(const std::vector<double>& samples, double rate, double toneHz, double lowHz,
                      double highHz) {
    std::size_t n = 1;
    while (n * 2 <= samples.size())
        n *= 2;
    static constexpr double kTerms[7] = {0.27105140069342,  -0.43329793923448, 0.21812299954311,
                                         -0.06592544638803, 0.01081174209837,  -0.00077658482522,
                                         0.00001388721735};
    std::vector<std::complex<double>> spectrum(n);
    for (std::size_t i = 0; i < n; ++i) {
        double w = 0;
        for (int k = 0; k < 7; ++k)
            w += kTerms[k] * std::cos(2.0 * std::numbers::pi * k * static_cast<double>(i) /
                                      static_cast<double>(n));
        spectrum[i] = samples[i] * w;
    }
    Fft(spectrum);
    const double binHz = rate / static_cast<double>(n);
    const double toneBin = toneHz / binHz;
    constexpr double kLobe = 9.0; // the window's main lobe reaches 7 bins; a margin of 2
    double tone = 0;
    double rest = 0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double power = std::norm(spectrum[k]);
        const double f = static_cast<double>(k) * binHz;
        if (std::abs(static_cast<double>(k) - toneBin) <= kLobe)
            tone += power;
        else if (f >= lowHz && f <= highHz)
            rest += power;
    }
    return 10.0 * std::log10(std::max(rest, 1e-300) / tone);
}

std::vector<double> Magnitude(const std::vector<double>& taps, std::size_t fftSize, double dcGain) {
    std::vector<std::complex<double>> spectrum(fftSize);
    for (std::size_t i = 0; i < taps.size() && i < fftSize; ++i)
        spectrum[i] = taps[i];
    Fft(spectrum);
    std::vector<double> result(fftSize / 2 + 1);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = std::abs(spectrum[i]) / dcGain;
    return result;
}

std::vector<std::int32_t> Tone(double rate, double hz, double dbfs, std::size_t frames) {
    std::vector<std::int32_t> s(frames);
    const double amplitude = 8388607.0 * std::pow(10.0, dbfs / 20.0);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(std::lround(
                amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)))
            << 8);
    return s;
}

} // namespace dspa
