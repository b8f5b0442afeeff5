#include "quality/pchip.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantor::quality {

namespace {

double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// One-sided three-point slope at an end node, limited so that the end piece
// stays monotone (the usual rule of shape-preserving PCHIP).
double end_slope(double h0, double h1, double delta0, double delta1)
{
    const double d = ((2.0 * h0 + h1) * delta0 - h0 * delta1) / (h0 + h1);
    if (sign(d) != sign(delta0))
        return 0.0;
    if (sign(delta0) != sign(delta1) && std::abs(d) > std::abs(3.0 * delta0))
        return 3.0 * delta0;
    return d;
}

// Index of the piece [x[i], x[i+1]] that holds `at`.
std::size_t piece_of(std::span<const double> x, double at)
{
    const auto upper = std::upper_bound(x.begin(), x.end(), at);
    const std::size_t i = upper == x.begin() ? 0 : static_cast<std::size_t>(upper - x.begin()) - 1;
    return std::min(i, x.size() - 2);
}

// Integral of the Hermite cubic of piece i from its left node to left + u*h,
// 0 <= u <= 1: h * sum of the integrated basis functions.
double piece_integral_to(std::span<const double> x, std::span<const double> y,
                         std::span<const double> slopes, std::size_t i, double u)
{
    const double h = x[i + 1] - x[i];
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double u4 = u3 * u;
    const double h00 = u4 / 2.0 - u3 + u;
    const double h10 = u4 / 4.0 - 2.0 * u3 / 3.0 + u2 / 2.0;
    const double h01 = -u4 / 2.0 + u3;
    const double h11 = u4 / 4.0 - u3 / 3.0;
    return h * (h00 * y[i] + h10 * h * slopes[i] + h01 * y[i + 1] + h11 * h * slopes[i + 1]);
}

}  // namespace

std::vector<double> pchip_slopes(std::span<const double> x, std::span<const double> y)
{
    const std::size_t n = x.size();
    std::vector<double> slopes(n, 0.0);
    if (n < 2)
        return slopes;
    std::vector<double> h(n - 1);
    std::vector<double> delta(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = x[i + 1] - x[i];
        delta[i] = (y[i + 1] - y[i]) / h[i];
    }
    if (n == 2) {
        slopes[0] = slopes[1] = delta[0];
        return slopes;
    }
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // A local extremum or a flat neighbour keeps the curve flat there.
        if (sign(delta[i - 1]) * sign(delta[i]) <= 0.0)
            continue;
        const double w1 = 2.0 * h[i] + h[i - 1];
        const double w2 = h[i] + 2.0 * h[i - 1];
        slopes[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i]);
    }
    slopes[0] = end_slope(h[0], h[1], delta[0], delta[1]);
    slopes[n - 1] = end_slope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
    return slopes;
}

double pchip_value(std::span<const double> x, std::span<const double> y,
                   std::span<const double> slopes, double at)
{
    const std::size_t i = piece_of(x, at);
    const double h = x[i + 1] - x[i];
    const double u = (at - x[i]) / h;
    const double u2 = u * u;
    const double u3 = u2 * u;
    return (2.0 * u3 - 3.0 * u2 + 1.0) * y[i] + (u3 - 2.0 * u2 + u) * h * slopes[i] +
           (-2.0 * u3 + 3.0 * u2) * y[i + 1] + (u3 - u2) * h * slopes[i + 1];
}

double pchip_integral(std::span<const double> x, std::span<const double> y,
                      std::span<const double> slopes, double from, double to)
{
    // Integral from x[0] to `at`, summed piece by piece.
    const auto from_start = [&](double at) {
        const std::size_t last = piece_of(x, at);
        double sum = 0.0;
        for (std::size_t i = 0; i < last; ++i)
            sum += piece_integral_to(x, y, slopes, i, 1.0);
        const double u = (at - x[last]) / (x[last + 1] - x[last]);
        return sum + piece_integral_to(x, y, slopes, last, u);
    };
    return from_start(to) - from_start(from);
}

}  // namespace vantor::quality
