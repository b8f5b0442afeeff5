// MapStore: every map of a run, back to back in one contiguous float array.
//
// Maps are only ever appended, each written in full right after its space is
// handed out, so new space is not zero-filled. Growth goes through realloc:
// floats are trivially copyable, and for large blocks the C library can move
// the pages instead of copying them, so each map's memory is touched (and
// faulted in) once rather than again at every doubling. Pages a little ahead
// of the last map are faulted in as a batch, which is far cheaper than one
// fault per page where faults are slow.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>

namespace vantor::dravel {

class MapStore {
public:
    MapStore() = default;
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;
    MapStore(MapStore&&) noexcept = default;
    MapStore& operator=(MapStore&&) noexcept = default;
    ~MapStore() = default;

    // Appends `count` floats with unspecified values and returns their start;
    // the caller writes all of them. Earlier pointers and spans are invalidated.
    // Throws std::bad_alloc when the memory cannot be had.
    float* append(std::size_t count);

    std::span<const float> values() const noexcept { return {data_.get(), size_}; }
    std::span<float> values() noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(float* p) const noexcept { std::free(p); }
    };

    std::unique_ptr<float[], Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t populated_ = 0;  // floats from the start whose pages were asked to be populated
};

}  // namespace vantor::dravel
