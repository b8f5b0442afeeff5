#include "dravel/encoder/map_store.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vantor::dravel {

namespace {

// Pages are populated this far ahead of the last map: enough to batch the
// faults of several maps, little enough not to commit much unused memory.
constexpr std::size_t populate_ahead_bytes = std::size_t{2} << 20;

// Asks the kernel to fault in the whole pages of [begin, end) in one call. On
// some virtual machines a page fault taken one page at a time costs tens of
// microseconds, more than analysing the blocks that page holds. This is only a
// hint: where the call is missing or refused, pages fault in on first write.
void populate(const float* begin, const float* end) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const long page_bytes = sysconf(_SC_PAGESIZE);
    if (page_bytes <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(page_bytes);
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last > first)
        static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE));
#else
    static_cast<void>(begin);
    static_cast<void>(end);
#endif
}

}  // namespace

float* MapStore::append(std::size_t count)
{
    constexpr std::size_t max_floats = std::numeric_limits<std::size_t>::max() / sizeof(float);
    if (count > max_floats - size_)
        throw std::bad_alloc();
    const std::size_t needed = size_ + count;
    if (needed > capacity_) {
        const std::size_t doubled = capacity_ > max_floats / 2 ? max_floats : capacity_ * 2;
        const std::size_t capacity = std::max(needed, doubled);
        void* grown = std::realloc(data_.get(), capacity * sizeof(float));
        if (grown == nullptr)
            throw std::bad_alloc();
        // realloc already released the old block; the pointer must not be freed again.
        static_cast<void>(data_.release());
        data_.reset(static_cast<float*>(grown));
        capacity_ = capacity;
        // The block may have been copied to fresh pages; only what was written is known to be there.
        populated_ = std::min(populated_, size_);
    }
    if (needed > populated_) {
        const std::size_t ahead = std::max(count * 8, populate_ahead_bytes / sizeof(float));
        const std::size_t end = capacity_ - needed > ahead ? needed + ahead : capacity_;
        populate(data_.get() + populated_, data_.get() + end);
        populated_ = end;
    }
    float* start = data_.get() + size_;
    size_ = needed;
    return start;
}

}  // namespace vantor::dravel
