// Helpers shared by the fuzz entry functions: reading typed values off the
// fuzzer's byte string, float values that favour the awkward cases, float
// comparison that treats any two NaNs as equal, and a failure collector.
//
// Reading past the end yields zeros, so every byte string is a valid input
// and short inputs simply mean "small and plain".
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace vantor::fuzz {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() { return pos_ < data_.size() ? data_[pos_++] : std::uint8_t{0}; }

    std::uint16_t u16()
    {
        const std::uint16_t low = u8();
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>(low | (high << 8));
    }

    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        const std::uint32_t high = u16();
        return low | (high << 16);
    }

    bool flag() { return (u8() & 1u) != 0; }

    // Raw IEEE bits: any float at all, NaN payloads included.
    float raw_f32() { return std::bit_cast<float>(u32()); }

    // Half the time one of the values that break arithmetic, else raw bits.
    float f32()
    {
        static constexpr float specials[] = {0.0f,
                                             -0.0f,
                                             1.0f,
                                             -1.0f,
                                             0.5f,
                                             0.15f,
                                             2.0f,
                                             255.0f,
                                             65504.0f,
                                             65520.0f,
                                             1e30f,
                                             -3.0f,
                                             1e-45f,
                                             std::numeric_limits<float>::min(),
                                             std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::lowest(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             std::numeric_limits<float>::quiet_NaN(),
                                             -std::numeric_limits<float>::quiet_NaN(),
                                             4294967040.0f,
                                             4294967296.0f,
                                             2147483520.0f,
                                             2147483648.0f,
                                             3e-8f,
                                             6e-8f};
        const std::uint8_t pick = u8();
        if (pick < 128)
            return specials[pick % std::size(specials)];
        return raw_f32();
    }

    // Up to `max_length` bytes, the length taken from the input first.
    std::string text(std::size_t max_length)
    {
        const std::size_t length = u8() % (max_length + 1);
        std::string out;
        for (std::size_t i = 0; i < length && pos_ < data_.size(); ++i)
            out.push_back(static_cast<char>(u8()));
        return out;
    }

    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Equal floats, or two NaNs (whatever their payloads).
inline bool same_float(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// "lo when below lo, hi when above hi, else the value" (a NaN stays NaN).
inline float clamp_to(float value, float lo, float hi)
{
    if (value < lo)
        return lo;
    if (value > hi)
        return hi;
    return value;
}

// Collects the first failed check with its context.
class Checks {
public:
    template <typename... Args>
    bool expect(bool condition, fmt::format_string<Args...> what, Args&&... args)
    {
        if (!condition && failure_.empty())
            failure_ = fmt::format(what, std::forward<Args>(args)...);
        return condition;
    }

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    std::string failure_;
};

}  // namespace vantor::fuzz
