// A run's maps as the steps after the analysis read them: in map order, one
// map at a time, from the start as often as a step needs. Where the maps live
// (a file on disk during a conversion, an array in tests and tools) is the
// source's business; a reader holds at most a bounded window of them.
//
// A map is `blocks_per_map` floats in row-major order, except that an
// in-memory source cut short ends its last map early and then yields empty
// maps, as slices of a short array do. A reader that fails (an I/O error)
// simply ends; its source reports the failure to its owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vantor {

class MapReader {
public:
    virtual ~MapReader() = default;
    // Points `map` at the next map, valid until the next call; false after the last.
    virtual bool next(std::span<const float>& map) = 0;
};

class MapSequence {
public:
    virtual ~MapSequence() = default;
    virtual std::uint32_t map_count() const = 0;
    virtual std::size_t blocks_per_map() const = 0;
    // A reader positioned before map 0.
    virtual std::unique_ptr<MapReader> read() const = 0;
    // A reader positioned before map `first_map` (at the end when there are
    // fewer maps). Sources that can start anywhere do so at once.
    virtual std::unique_ptr<MapReader> read_from(std::uint64_t first_map) const
    {
        auto reader = read();
        std::span<const float> skipped;
        for (std::uint64_t m = 0; m < first_map && reader->next(skipped); ++m) {
        }
        return reader;
    }
};

// Maps held back to back in one array: map m is the slice from
// m * blocks_per_map, cut at the end of `values`.
class InMemoryMaps final : public MapSequence {
public:
    InMemoryMaps(std::span<const float> values, std::uint32_t map_count, std::size_t blocks_per_map)
        : values_(values), map_count_(map_count), blocks_per_map_(blocks_per_map)
    {
    }
    // All of `values` as a single map.
    explicit InMemoryMaps(std::span<const float> values)
        : InMemoryMaps(values, values.empty() ? 0 : 1, values.size())
    {
    }

    std::uint32_t map_count() const override { return map_count_; }
    std::size_t blocks_per_map() const override { return blocks_per_map_; }
    std::unique_ptr<MapReader> read() const override { return std::make_unique<Reader>(*this, 0); }
    std::unique_ptr<MapReader> read_from(std::uint64_t first_map) const override
    {
        return std::make_unique<Reader>(*this, first_map);
    }

private:
    class Reader final : public MapReader {
    public:
        Reader(const InMemoryMaps& maps, std::uint64_t first) : maps_(maps), next_(first) {}
        bool next(std::span<const float>& map) override
        {
            if (next_ >= maps_.map_count_)
                return false;
            const std::size_t size = maps_.values_.size();
            const std::size_t begin = std::min<std::size_t>(size, next_ * maps_.blocks_per_map_);
            const std::size_t end = std::min<std::size_t>(size, begin + maps_.blocks_per_map_);
            map = maps_.values_.subspan(begin, end - begin);
            ++next_;
            return true;
        }

    private:
        const InMemoryMaps& maps_;
        std::uint64_t next_;
    };

    std::span<const float> values_;
    std::uint32_t map_count_;
    std::size_t blocks_per_map_;
};

}  // namespace vantor
