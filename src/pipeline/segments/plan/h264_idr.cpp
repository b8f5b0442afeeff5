/*
 * Looks for IDR slices by NAL header alone, in either packet framing. The result of
 * h264_length_size is meant for h264_has_idr, where 0 selects the start code search.
 */
#include "pipeline/segments/plan/h264_idr.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::uint8_t kIdrSlice = 5;

// The low five bits hold the type: 0x65 gives 5.
bool is_idr_header(std::uint8_t header) { return (header & 0x1F) == kIdrSlice; }

bool start_coded_has_idr(std::span<const std::uint8_t> packet)
{
    // Four-byte start codes are found too, as they end in the same three bytes.
    for (std::size_t i = 0; i + 3 < packet.size(); ++i) {
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 &&
            is_idr_header(packet[i + 3]))
            return true;
    }
    return false;
}

}  // namespace

int h264_length_size(std::span<const std::uint8_t> extradata)
{
    // configurationVersion 1, then profile, compatibility, level, and
    // lengthSizeMinusOne in the low two bits of the fifth byte.
    if (extradata.size() < 7 || extradata[0] != 1)
        return 0;
    return (extradata[4] & 0x03) + 1;
}

bool h264_has_idr(std::span<const std::uint8_t> packet, int length_size)
{
    if (length_size <= 0 || length_size > 4)
        return start_coded_has_idr(packet);
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(length_size);
    // `at` never passes the packet's end, so the subtraction cannot wrap.
    while (packet.size() - at > size) {
        std::size_t length = 0;
        // Big-endian: 00 00 01 2C gives 300.
        for (std::size_t k = 0; k < size; ++k)
            length = (length << 8) | packet[at + k];
        at += size;
        if (length == 0 || length > packet.size() - at)
            return false;
        if (is_idr_header(packet[at]))
            return true;
        at += length;
    }
    return false;
}

}  // namespace vantor::pipeline
