/*
 * Sums floats in two ways: plainly in order, and precisely in double. The precise sum spreads
 * terms over four lanes by position and folds the lanes into a compensated total after every
 * kFoldTerms terms. A long sequence can also be summed in parts: a builder reduces its stretch to
 * loose head values, sums of complete windows and loose tail values, and PreciseSum adds the parts
 * in order. The parts repeat the additions of a direct sum only while lane order, fold positions
 * and the order of adding the lanes agree everywhere.
 */
#include "common/float_mean.hpp"

#include <algorithm>
#include <cmath>

namespace vantor {

namespace {

// Neumaier's compensated addition of `term` to `total`, the lost low-order
// part collected in `compensation`. Once the total is not finite there is no
// low-order part left to keep.
void add_compensated(double& total, double& compensation, double term) noexcept
{
    // The rounding error is recovered from the larger operand. For 1e16 + 1 the sum rounds to
    // 1e16, and (total - sum) + term gives back the lost 1. Compiler options that let
    // floating-point terms be reordered would cancel this.
    const double sum = total + term;
    if (std::isfinite(sum)) {
        if (std::fabs(total) >= std::fabs(term))
            compensation += (total - sum) + term;
        else
            compensation += (term - sum) + total;
    }
    total = sum;
}

}  // namespace

float sequential_sum(std::span<const float> values)
{
    // Negative zero is the neutral start: values that are all -0.0 sum to -0.0, which a start at
    // +0.0 would turn into +0.0.
    float sum = -0.0f;
    for (float v : values)
        sum += v;
    return sum;
}

float sequential_mean(std::span<const float> values)
{
    return sequential_sum(values) / static_cast<float>(values.size());
}

void PreciseSum::add(std::span<const float> values) noexcept
{
    const std::size_t n = values.size();
    std::size_t i = 0;
    // Single adds bring the count to a multiple of four, so that v[k] belongs to lane 0 below.
    // With a count of 2 and 11 values, 2 go singly, 8 in groups and 1 at the end.
    while (i < n && (count_ & (kLanes - 1)) != 0)
        add(static_cast<double>(values[i++]));
    // Whole groups of four, one per lane, up to the next fold each time.
    while (n - i >= kLanes) {
        // The masks need kFoldTerms to be a power of two and a multiple of four. At a boundary
        // this gives a whole window, not 0, so each round advances.
        const std::uint64_t until_fold = kFoldTerms - (count_ & (kFoldTerms - 1));
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::uint64_t>((n - i) & ~(kLanes - 1), until_fold));
        double l0 = lanes_[0], l1 = lanes_[1], l2 = lanes_[2], l3 = lanes_[3];
        const float* v = values.data() + i;
        for (std::size_t k = 0; k < run; k += kLanes) {
            l0 += static_cast<double>(v[k]);
            l1 += static_cast<double>(v[k + 1]);
            l2 += static_cast<double>(v[k + 2]);
            l3 += static_cast<double>(v[k + 3]);
        }
        // The lanes must be written back before fold(), which reads the members.
        lanes_[0] = l0;
        lanes_[1] = l1;
        lanes_[2] = l2;
        lanes_[3] = l3;
        i += run;
        count_ += run;
        if ((count_ & (kFoldTerms - 1)) == 0)
            fold();
    }
    while (i < n)
        add(static_cast<double>(values[i++]));
}

PreciseSum::PreciseSum(const State& state) noexcept
    : count_(state.count), total_(state.total), compensation_(state.compensation)
{
    for (std::uint64_t k = 0; k < kLanes; ++k)
        lanes_[k] = state.lanes[k];
}

// Includes the lanes not yet folded, so a sum rebuilt from this state continues at the same
// position within its window.
PreciseSum::State PreciseSum::state() const noexcept
{
    State state;
    for (std::uint64_t k = 0; k < kLanes; ++k)
        state.lanes[k] = lanes_[k];
    state.count = count_;
    state.total = total_;
    state.compensation = compensation_;
    return state;
}

bool PreciseSum::add(const PreciseSumPart& part) noexcept
{
    // Parts must follow without gap or overlap; a part starting elsewhere is refused with the sum
    // unchanged.
    if (count_ != part.first)
        return false;
    add(part.head);
    // The head ends on a fold boundary (or the part has no complete group),
    // so the lanes are empty here, as a fold leaves them.
    for (double window : part.window_sums) {
        add_compensated(total_, compensation_, window);
        count_ += kFoldTerms;
    }
    // The tail waits in the lanes, where the next part's head completes the window.
    add(part.tail);
    return true;
}

double PreciseSum::window_sum(std::span<const float> window) noexcept
{
    // The lanes of add(span), each summed in position order from 0.0.
    double lanes[kLanes] = {};
    for (std::size_t i = 0; i < window.size(); ++i)
        lanes[i & (kLanes - 1)] += static_cast<double>(window[i]);
    // Must add the lanes in the same order as fold() and total(), or the rounding could differ.
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

void PreciseSum::fold() noexcept
{
    add_compensated(total_, compensation_, (lanes_[0] + lanes_[1]) + (lanes_[2] + lanes_[3]));
    for (double& lane : lanes_)
        lane = 0.0;
}

double PreciseSum::total() const noexcept
{
    // Works on copies, so reading the total midway does not move a fold.
    double total = total_;
    double compensation = compensation_;
    add_compensated(total, compensation, (lanes_[0] + lanes_[1]) + (lanes_[2] + lanes_[3]));
    return std::isfinite(total) ? total + compensation : total;
}

float PreciseSum::mean() const noexcept
{
    return static_cast<float>(total() / static_cast<double>(count_));
}

float precise_mean(std::span<const float> values)
{
    PreciseSum sum;
    sum.add(values);
    return sum.mean();
}

// An empty map gives 0 instead of a division by a count of zero.
float map_mean(std::span<const float> map) { return map.empty() ? 0.0f : precise_mean(map); }

PreciseSumPartBuilder::PreciseSumPartBuilder(std::uint64_t first) { part_.first = first; }

void PreciseSumPartBuilder::add(std::span<const float> values)
{
    constexpr std::uint64_t mask = PreciseSum::kFoldTerms - 1;
    while (!values.empty()) {
        const std::uint64_t position = part_.first + part_.count;
        // Terms before the first boundary are kept as they are.
        if (part_.window_sums.empty() && window_.empty() && (position & mask) != 0) {
            // A stretch starting 10 terms past a boundary keeps up to kFoldTerms - 10 values here,
            // since their window began in an earlier part.
            const std::uint64_t to_boundary = PreciseSum::kFoldTerms - (position & mask);
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(to_boundary, values.size()));
            part_.head.insert(part_.head.end(), values.begin(),
                              values.begin() + static_cast<std::ptrdiff_t>(take));
            part_.count += take;
            values = values.subspan(take);
            continue;
        }
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(PreciseSum::kFoldTerms - window_.size(), values.size()));
        window_.insert(window_.end(), values.begin(),
                       values.begin() + static_cast<std::ptrdiff_t>(take));
        part_.count += take;
        values = values.subspan(take);
        // A complete window is reduced to one double, so a part's size grows with its windows and
        // not with its values.
        if (window_.size() == PreciseSum::kFoldTerms) {
            part_.window_sums.push_back(PreciseSum::window_sum(window_));
            window_.clear();
        }
    }
}

PreciseSumPart PreciseSumPartBuilder::finish() &&
{
    // Fewer than kFoldTerms values are left here, as full windows were cleared; a stretch that
    // stayed within its head leaves the tail empty.
    part_.tail = std::move(window_);
    return std::move(part_);
}

}  // namespace vantor
