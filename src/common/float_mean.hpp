// The means used throughout the program.
//
// sequential_mean is the short 32-bit mean of one map: the values are added in
// index order in single precision starting from -0.0, and the sum is divided
// by the count converted to float.
//
// PreciseSum is for sums that grow with the input's length (a whole run's d
// values, a variance, a running mean of frame means): a float sum stops taking
// in small values once it is about 2^24 times larger than them, so these are
// accumulated in double precision and rounded to float once at the end. Terms
// go round-robin into four double lanes (independent chains, so the adds
// overlap) and every 2^16 terms the lanes are folded into a compensated
// (Neumaier) total. The grouping depends only on the terms' positions, never on
// how they were handed in, so the same terms give the same bits however they
// are chunked. For non-negative terms the relative error of the total is below
// 2^-36 for any count up to 2^64 (at most 2^14 rounded adds per lane between
// folds, plus the compensated folds), far below the 2^-25 that a float result
// can show. Non-finite terms pass through as in plain addition.
#pragma once

#include <cstdint>
#include <span>

namespace vantor {

// Sum from -0.0 in index order, in single precision.
float sequential_sum(std::span<const float> values);

// sequential_sum(values) / float(values.size()); 0/0 (NaN) for an empty list.
float sequential_mean(std::span<const float> values);

class PreciseSum {
public:
    void add(double term) noexcept
    {
        lanes_[count_ & (kLanes - 1)] += term;
        ++count_;
        if ((count_ & (kFoldTerms - 1)) == 0)
            fold();
    }
    // The same as adding each value in turn, four at a time where it can.
    void add(std::span<const float> values) noexcept;

    std::uint64_t count() const noexcept { return count_; }
    // The sum of every term added so far.
    double total() const noexcept;
    // total() / count() rounded once to float; 0/0 (NaN) when nothing was added.
    float mean() const noexcept;

private:
    static constexpr std::uint64_t kLanes = 4;
    static constexpr std::uint64_t kFoldTerms = std::uint64_t{1} << 16;

    void fold() noexcept;

    double lanes_[kLanes] = {};
    std::uint64_t count_ = 0;
    double total_ = 0.0;
    double compensation_ = 0.0;
};

// The mean of `values` through PreciseSum; NaN for an empty list.
float precise_mean(std::span<const float> values);

}  // namespace vantor
