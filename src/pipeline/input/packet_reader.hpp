// Reading an input file's packets in file order and handing each one on as
// soon as it is read, so that no more than one compressed packet of the input
// is held at a time, whatever the input's length.
//
// A packet handed to the handler is valid only during that call; it is
// unreferenced afterwards and the next read reuses it, so a handler that must
// keep the data takes its own reference. Packets that are not kept are
// released at once.
//
// Read errors other than the end of the file are skipped, because demuxers
// report damaged stretches and then resynchronise. An input that fails on
// every read would never reach its end, so reading gives up after
// `max_consecutive_read_errors` failures in a row with the last FFmpeg error.
#pragma once

#include <functional>

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::pipeline {

// Far more than a demuxer needs to resynchronise after damage, yet small
// enough that a hopeless input fails within a fraction of a second.
inline constexpr int max_consecutive_read_errors = 1000;

// Fills the packet with the next one in file order and returns av_read_frame's
// codes: 0, AVERROR_EOF or another negative error.
using PacketSource = std::function<int(AVPacket&)>;

// av_read_frame on `input`, which must outlive the source.
PacketSource demuxer_packets(AVFormatContext& input);

// Reads from `read` until AVERROR_EOF and calls `handle` with every packet
// whose stream index `keep` accepts, in file order. The first error of
// `handle` stops reading and is returned unchanged.
Status for_each_packet(const PacketSource& read, const std::function<bool(int)>& keep,
                       const std::function<Status(const AVPacket&)>& handle);

}  // namespace vantor::pipeline
