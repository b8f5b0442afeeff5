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
//
// Because the grouping follows the positions alone, a stretch of terms can be
// summed apart from the others (a segment of a run analysed on its own) and
// added later with the same bits: PreciseSumPart keeps the few terms before
// its first fold boundary and after its last as they are, and every complete
// group of 2^16 terms between as the one double the fold would add.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantor {

// Sum from -0.0 in index order, in single precision.
float sequential_sum(std::span<const float> values);

// sequential_sum(values) / float(values.size()); 0/0 (NaN) for an empty list.
float sequential_mean(std::span<const float> values);

// Terms first .. first + count - 1 of a PreciseSum of floats, summarised.
struct PreciseSumPart {
    std::uint64_t first = 0;          // position of the first term in the whole sum
    std::uint64_t count = 0;          // how many terms the part holds
    std::vector<float> head;          // the terms before the first fold boundary
    std::vector<double> window_sums;  // each complete group of 2^16 terms, folded
    std::vector<float> tail;          // the terms after the last complete group

    bool operator==(const PreciseSumPart&) const = default;
};

class PreciseSum {
public:
    // Terms per fold: the size of the groups a PreciseSumPart folds.
    static constexpr std::uint64_t kFoldTerms = std::uint64_t{1} << 16;

    // Everything a sum holds, bit for bit, to carry it elsewhere and go on.
    struct State {
        double lanes[4] = {};
        std::uint64_t count = 0;
        double total = 0.0;
        double compensation = 0.0;
    };

    PreciseSum() = default;
    explicit PreciseSum(const State& state) noexcept;
    State state() const noexcept;

    void add(double term) noexcept
    {
        lanes_[count_ & (kLanes - 1)] += term;
        ++count_;
        if ((count_ & (kFoldTerms - 1)) == 0)
            fold();
    }
    // The same as adding each value in turn, four at a time where it can.
    void add(std::span<const float> values) noexcept;
    // The same as adding the part's terms in turn; only a sum that holds
    // exactly the terms before them (count() == part.first) takes it. False,
    // and nothing added, otherwise.
    bool add(const PreciseSumPart& part) noexcept;

    std::uint64_t count() const noexcept { return count_; }
    // The sum of every term added so far.
    double total() const noexcept;
    // total() / count() rounded once to float; 0/0 (NaN) when nothing was added.
    float mean() const noexcept;

    // The double a fold adds for one complete group of kFoldTerms terms.
    static double window_sum(std::span<const float> window) noexcept;

private:
    static constexpr std::uint64_t kLanes = 4;

    void fold() noexcept;

    double lanes_[kLanes] = {};
    std::uint64_t count_ = 0;
    double total_ = 0.0;
    double compensation_ = 0.0;
};

// The mean of `values` through PreciseSum; NaN for an empty list.
float precise_mean(std::span<const float> values);

// The mean of one map, as every rule over map means takes it (the temporal
// factors, GOP control's frame means): precise_mean, and 0 for an empty map
// (a picture narrower or lower than one block).
float map_mean(std::span<const float> map);

// Builds the PreciseSumPart of terms that start at position `first` of the
// whole sum; values are handed in order, in pieces of any size.
class PreciseSumPartBuilder {
public:
    explicit PreciseSumPartBuilder(std::uint64_t first);
    void add(std::span<const float> values);
    PreciseSumPart finish() &&;

private:
    PreciseSumPart part_;
    std::vector<float> window_;  // the terms of the group not yet complete
};

}  // namespace vantor
