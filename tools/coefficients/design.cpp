#include "tools/coefficients/design.h"

#include "tools/dsp/analysis.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace design {

double Sinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

std::vector<double> KaiserLowpass(std::size_t taps, double cutoff, double beta) {
    const double n1 = static_cast<double>(taps - 1);
    std::vector<double> h(taps);
    for (std::size_t n = 0; n < taps; ++n) {
        const double t = static_cast<double>(n) - n1 / 2;
        h[n] = 2 * cutoff * Sinc(2 * cutoff * t) * dspa::Kaiser(t / (n1 / 2), beta);
    }
    return h;
}

double KaiserBeta(double attenuation) {
    return 0.1102 * (attenuation - 8.7);
}

double KaiserWidth(double attenuation, std::size_t taps, double rate) {
    return (attenuation - 7.95) * rate /
           (2.285 * 2.0 * std::numbers::pi * static_cast<double>(taps - 1));
}

std::vector<std::int32_t> Quantise(const std::vector<double>& h, double sum) {
    double total = 0;
    for (double v : h)
        total += v;
    std::vector<std::int32_t> out;
    out.reserve(h.size());
    for (double v : h)
        out.push_back(static_cast<std::int32_t>(std::llround(v * sum / total)));
    return out;
}

std::vector<std::int32_t> Scale(const std::vector<double>& h, double scale) {
    std::vector<std::int32_t> out;
    out.reserve(h.size());
    for (double v : h)
        out.push_back(static_cast<std::int32_t>(std::llround(v * scale)));
    return out;
}

namespace {

// The basis of the zero-phase amplitude: 1 and 2 cos(j w) for an odd length, 2 cos((j + 1/2) w)
// for an even one.
double Basis(std::size_t taps, std::size_t j, double w) {
    if (taps % 2 == 1)
        return j == 0 ? 1.0 : 2.0 * std::cos(static_cast<double>(j) * w);
    return 2.0 * std::cos((static_cast<double>(j) + 0.5) * w);
}

// Solves the symmetric positive-definite system m x = v (Cholesky, extended precision).
std::vector<double> SolveNormal(std::vector<std::vector<long double>> m,
                                std::vector<long double> v) {
    const std::size_t n = v.size();
    for (std::size_t j = 0; j < n; ++j) {
        long double d = m[j][j];
        for (std::size_t k = 0; k < j; ++k)
            d -= m[j][k] * m[j][k];
        m[j][j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            long double s = m[i][j];
            for (std::size_t k = 0; k < j; ++k)
                s -= m[i][k] * m[j][k];
            m[i][j] = s / m[j][j];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k)
            v[i] -= m[i][k] * v[k];
        v[i] /= m[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k)
            v[i] -= m[k][i] * v[k];
        v[i] /= m[i][i];
    }
    return std::vector<double>(v.begin(), v.end());
}

} // namespace

std::vector<double> LeastSquaresFir(std::size_t taps, double rate,
                                    const std::vector<GridPoint>& grid) {
    const std::size_t unknowns = (taps + 1) / 2;
    std::vector<std::vector<long double>> m(unknowns, std::vector<long double>(unknowns));
    std::vector<long double> v(unknowns);
    std::vector<double> basis(unknowns);
    for (const GridPoint& p : grid) {
        const double w = 2.0 * std::numbers::pi * p.hz / rate;
        for (std::size_t j = 0; j < unknowns; ++j)
            basis[j] = Basis(taps, j, w);
        for (std::size_t i = 0; i < unknowns; ++i) {
            v[i] += static_cast<long double>(p.weight * basis[i] * p.target);
            for (std::size_t j = 0; j <= i; ++j)
                m[i][j] += static_cast<long double>(p.weight * basis[i] * basis[j]);
        }
    }
    for (std::size_t i = 0; i < unknowns; ++i)
        for (std::size_t j = i + 1; j < unknowns; ++j)
            m[i][j] = m[j][i];
    const std::vector<double> a = SolveNormal(std::move(m), std::move(v));
    // a[j] is the tap j away from the centre (odd length) or j + 1/2 away (even length).
    std::vector<double> h(taps);
    const std::size_t middle = taps / 2;
    for (std::size_t j = 0; j < unknowns; ++j) {
        if (taps % 2 == 1) {
            h[middle + j] = a[j];
            h[middle - j] = a[j];
        } else {
            h[middle + j] = a[j];
            h[middle - 1 - j] = a[j];
        }
    }
    return h;
}

double Amplitude(const std::vector<double>& h, double hz, double rate) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double centre = static_cast<double>(h.size() - 1) / 2;
    double sum = 0;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::cos(w * (static_cast<double>(n) - centre));
    return sum;
}

double AmplitudeDb(const std::vector<double>& h, double hz, double rate) {
    return ToDb(std::abs(Amplitude(h, hz, rate)));
}

MonotoneCurve::MonotoneCurve(std::vector<double> x, std::vector<double> y)
    : x_(std::move(x)), y_(std::move(y)), slope_(x_.size()) {
    const std::size_t n = x_.size();
    std::vector<double> secant(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i)
        secant[i] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]);
    slope_[0] = secant[0];
    slope_[n - 1] = secant[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i)
        slope_[i] = secant[i - 1] * secant[i] <= 0 ? 0.0 : (secant[i - 1] + secant[i]) / 2;
    // Fritsch-Carlson: limit the slopes so that no segment overshoots.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (secant[i] == 0) {
            slope_[i] = slope_[i + 1] = 0;
            continue;
        }
        const double a = slope_[i] / secant[i];
        const double b = slope_[i + 1] / secant[i];
        const double r = a * a + b * b;
        if (r > 9) {
            const double t = 3 / std::sqrt(r);
            slope_[i] = t * a * secant[i];
            slope_[i + 1] = t * b * secant[i];
        }
    }
}

double MonotoneCurve::operator()(double x) const {
    if (x <= x_.front())
        return y_.front();
    if (x >= x_.back())
        return y_.back();
    std::size_t i = 0;
    while (x > x_[i + 1])
        ++i;
    const double h = x_[i + 1] - x_[i];
    const double t = (x - x_[i]) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y_[i] + (t3 - 2 * t2 + t) * h * slope_[i] +
           (-2 * t3 + 3 * t2) * y_[i + 1] + (t3 - t2) * h * slope_[i + 1];
}

double ToDb(double ratio) {
    return dspa::ToDb(ratio);
}

double FromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

void WriteArray(std::FILE* out, const std::vector<std::int32_t>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::fprintf(out, "%s%" PRId32 ",", i % 8 == 0 ? "    " : " ", v[i]);
        if (i % 8 == 7 || i + 1 == v.size())
            std::fputc('\n', out);
    }
}

void WriteTable(std::FILE* out, const char* comment, const char* name,
                const std::vector<std::int32_t>& v) {
    std::fprintf(out, "\n// %s\nconst LONG %s[%zu] = {\n", comment, name, v.size());
    WriteArray(out, v);
    std::fprintf(out, "};\n");
}

} // namespace design
