#include "dravel/analysis/map_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace vantor::dravel {

namespace {

// The huge page size of x86-64 and arm64 kernels with 4 KiB base pages. Only
// a performance matter: on any other size the mapping still works, with small
// pages where huge ones do not fit.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// Pages are populated this far ahead of the last map: enough to batch the
// faults of several maps and to cover whole huge pages, little enough not to
// commit much unused memory.
constexpr std::size_t populate_ahead_bytes = std::size_t{4} << 20;

constexpr std::size_t max_floats =
    (std::numeric_limits<std::size_t>::max() - 2 * huge_page_bytes) / sizeof(float);

std::size_t round_up_to_huge_pages(std::size_t bytes)
{
    return (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
}

// A private anonymous mapping of `bytes` (a multiple of huge_page_bytes) that
// starts on a huge page boundary, so the kernel can back it with huge pages
// and a later mremap can move those pages whole. nullptr when refused.
float* map_aligned(std::size_t bytes) noexcept
{
    const std::size_t padded = bytes + huge_page_bytes;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned =
        (start + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t end = aligned + bytes;
    if (start + padded > end)
        munmap(reinterpret_cast<void*>(end), start + padded - end);
#if defined(MADV_HUGEPAGE)
    // A hint: where huge pages are off or unavailable, small pages serve.
    static_cast<void>(madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE));
#endif
    return reinterpret_cast<float*>(aligned);
}

// Asks the kernel to fault in [begin, end) (page-aligned, inside one mapping)
// in one call. Only a hint: where the call is missing or refused, pages fault
// in on first write.
void populate(float* begin, float* end) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (end > begin)
        static_cast<void>(madvise(begin, static_cast<std::size_t>(end - begin) * sizeof(float),
                                  MADV_POPULATE_WRITE));
#else
    static_cast<void>(begin);
    static_cast<void>(end);
#endif
}

}  // namespace

void UnmapPages::operator()(float* p) const noexcept { munmap(p, bytes); }

MapStore::MapStore(MapStore&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      populated_(std::exchange(other.populated_, 0))
{
    other.data_.get_deleter().bytes = 0;
}

MapStore& MapStore::operator=(MapStore&& other) noexcept
{
    if (this != &other) {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        populated_ = std::exchange(other.populated_, 0);
        other.data_.get_deleter().bytes = 0;
    }
    return *this;
}

void MapStore::grow(std::size_t needed)
{
    const std::size_t doubled = capacity() > max_floats / 2 ? max_floats : capacity() * 2;
    const std::size_t bytes = round_up_to_huge_pages(std::max(needed, doubled) * sizeof(float));
    float* grown = map_aligned(bytes);
    if (grown == nullptr)
        throw std::bad_alloc();
    if (data_) {
        const std::size_t old_bytes = data_.get_deleter().bytes;
        bool moved = false;
#if defined(__linux__) && defined(MREMAP_FIXED)
        // Moves the page tables over the start of the new mapping: no copy, no
        // new faults, and huge pages stay whole since both ends are aligned.
        moved = mremap(data_.get(), old_bytes, old_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) !=
                MAP_FAILED;
        if (moved)
            static_cast<void>(data_.release());
#endif
        if (!moved) {
            std::memcpy(grown, data_.get(), size_ * sizeof(float));
            populated_ = size_;
        }
    }
    data_ = std::unique_ptr<float, UnmapPages>(grown, UnmapPages{bytes});
}

float* MapStore::append(std::size_t count)
{
    if (count > max_floats - size_)
        throw std::bad_alloc();
    const std::size_t needed = size_ + count;
    if (needed > capacity())
        grow(needed);
    if (needed > populated_) {
        const std::size_t ahead = std::max(count * 8, populate_ahead_bytes / sizeof(float));
        const std::size_t capacity_floats = capacity();
        const std::size_t wanted =
            capacity_floats - needed > ahead ? needed + ahead : capacity_floats;
        // Whole huge pages at both ends, so the kernel can hand out huge pages.
        const std::size_t floats_per_huge_page = huge_page_bytes / sizeof(float);
        const std::size_t from = populated_ / floats_per_huge_page * floats_per_huge_page;
        const std::size_t to =
            std::min(capacity_floats, (wanted + floats_per_huge_page - 1) / floats_per_huge_page *
                                          floats_per_huge_page);
        populate(data_.get() + from, data_.get() + to);
        populated_ = to;
    }
    float* start = data_.get() + size_;
    size_ = needed;
    return start;
}

}  // namespace vantor::dravel
