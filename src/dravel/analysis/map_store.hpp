// MapStore: every map of a run, back to back in one contiguous float array.
//
// Maps are only ever appended, each written in full right after its space is
// handed out, so new space is not zero-filled. The array lives in its own
// anonymous memory mapping, aligned to 2 MiB and marked for huge pages, and
// grows by moving that mapping's pages (mremap) rather than copying them.
// Pages a little ahead of the last map are faulted in as a batch: on virtual
// machines where faulting in a 4 KiB page costs microseconds, writing a map to
// fresh memory would otherwise cost more than computing it, and a batch in a
// huge-page region comes in whole 2 MiB pages at a fraction of that cost.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace vantor::dravel {

// Releases a mapping of `bytes` bytes.
struct UnmapPages {
    std::size_t bytes = 0;
    void operator()(float* p) const noexcept;
};

class MapStore {
public:
    MapStore() = default;
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;
    // A moved-from store is empty and can be appended to again.
    MapStore(MapStore&& other) noexcept;
    MapStore& operator=(MapStore&& other) noexcept;
    ~MapStore() = default;

    // Appends `count` floats with unspecified values and returns their start;
    // the caller writes all of them. Earlier pointers and spans are invalidated.
    // Throws std::bad_alloc when the memory cannot be had.
    float* append(std::size_t count);

    std::span<const float> values() const noexcept { return {data_.get(), size_}; }
    std::span<float> values() noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }

private:
    void grow(std::size_t needed);
    std::size_t capacity() const noexcept { return data_.get_deleter().bytes / sizeof(float); }

    std::unique_ptr<float, UnmapPages> data_;  // the deleter holds the mapping's length
    std::size_t size_ = 0;
    std::size_t populated_ = 0;  // floats from the start whose pages were asked to be populated
};

}  // namespace vantor::dravel
