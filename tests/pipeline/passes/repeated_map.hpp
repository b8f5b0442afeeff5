// A long run's worth of d values for the statistics tests, at no memory cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/map_sequence.hpp"

namespace vantor::pipeline {

// 2^28 values, as 4096 maps of 2^16 handed out one at a time from one array:
// a long run's worth of d values at no memory cost. The array holds integers
// spread like a real clip's d values around 48571.25, with the last one chosen
// so that the mean is exactly 48571.25 (a float), so exact integer sums give
// the reference.
class RepeatedMap final : public MapSequence {
public:
    static constexpr std::uint32_t kMaps = 4096;
    static constexpr std::size_t kBlocks = std::size_t{1} << 16;
    static constexpr std::int64_t kMeanTimes4 = 4 * 48571;

    RepeatedMap() : values_(kBlocks)
    {
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < kBlocks; i += 2) {
            state = state * 1664525u + 1013904223u;
            const auto v = static_cast<std::int64_t>((state >> 8) % 97143);
            values_[i] = static_cast<float>(v);
            values_[i + 1] = static_cast<float>(97142 - v);
        }
    }

    std::uint32_t map_count() const override { return kMaps; }
    std::size_t blocks_per_map() const override { return kBlocks; }
    std::unique_ptr<MapReader> read() const override { return std::make_unique<Reader>(values_); }
    std::span<const float> one_map() const { return values_; }

private:
    class Reader final : public MapReader {
    public:
        explicit Reader(std::span<const float> map) : map_(map) {}
        bool next(std::span<const float>& map) override
        {
            if (handed_out_ == kMaps)
                return false;
            ++handed_out_;
            map = map_;
            return true;
        }

    private:
        std::span<const float> map_;
        std::uint32_t handed_out_ = 0;
    };

    std::vector<float> values_;
};

}  // namespace vantor::pipeline
