// Where a video can be cut into segments that are decoded, analysed and
// encoded apart, chosen from what the demuxer says of the video packets alone
// (no decoding).
//
// A packet can start a segment when decoding can start afresh there and the
// segment is closed in presentation order: it is a key frame (for H.264 an IDR
// picture: other key frames may be followed by pictures that refer to earlier
// ones), every packet before it in file order is shown before it, and every
// packet from it on is shown at or after it. Then the segment that starts at
// packet k_i and ends before k_{i+1} holds exactly the frames shown from
// pts(k_i) up to pts(k_{i+1}), whichever decoder starts at k_i. Every packet
// must carry a presentation time, or frames cannot be told apart after a seek.
//
// Segments are cut as near as such packets allow to equal shares of the
// presentation time, never two at one packet; fewer segments than asked for
// come with the reason. A minimum length, when given, caps the count at the
// number of such lengths the input's presentation time holds. Pure: plain
// numbers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace vantor::pipeline {

inline constexpr std::int64_t kNoPts = std::numeric_limits<std::int64_t>::min();

struct VideoPacketFacts {
    std::int64_t pts = kNoPts;
    std::int64_t duration = 0;  // 0 or less: unknown
    bool key = false;           // flagged a key frame by the demuxer
    bool clean_start = false;   // decoding can start afresh here (see above)
};

struct SplitChoice {
    // Index of each segment's first packet, in file order; the first is 0.
    // Empty only when there are no packets.
    std::vector<std::size_t> starts;
    // Why there are fewer segments than asked for ("the input has no key frame
    // to split at", ...); empty when there are as many.
    std::string shortfall;
};

// The shortest share of the presentation time a segment is cut for, in
// seconds of the packets' time base (num / den); 0 seconds: no minimum.
struct SegmentMinimum {
    std::uint32_t seconds = 0;
    int time_base_num = 0;
    int time_base_den = 1;
};

SplitChoice choose_split_points(std::span<const VideoPacketFacts> packets, std::uint32_t wanted,
                                const SegmentMinimum& minimum = {});

// The presentation time the packets span: from the earliest pts to the end of
// the latest packet shown (its pts plus its duration). Packets without a pts
// are left out; {0, 0} when none has one.
struct PresentationSpan {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
PresentationSpan presentation_span(std::span<const VideoPacketFacts> packets);

}  // namespace vantor::pipeline
