/*
 * Encodes one segment with the settings the reduce fixed for the whole run, so that the pieces can
 * be joined into one stream. Frames come from the guided loop with their guidance, go through
 * submit to the encoder, and leave as packets through keep_packet, which appends the bytes to the
 * video file, feeds the optional quality meter and notes times and sizes in the Piece. The frame
 * count must match what Pass 1 counted. After the encoder is drained the video file takes its
 * name, and then the piece record that describes it is written.
 */
#include "pipeline/segments/segment_encode.hpp"

#include <memory>

#include <fcntl.h>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/file_descriptor.hpp"
#include "pipeline/files/file_crc.hpp"
#include "pipeline/files/pending_file.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/measure/encode_meter.hpp"
#include "pipeline/passes/frame_guide.hpp"
#include "pipeline/passes/guided_frames.hpp"
#include "pipeline/passes/pass2_settings.hpp"
#include "pipeline/segments/record_fields.hpp"
#include "pipeline/segments/segment_packets.hpp"
#include "video/encoder/frame_encoder.hpp"

namespace vantor::pipeline {

namespace {

// Holds everything about the packets but their bytes, which lie back to back in the video file in
// this same order.
constexpr auto kPieceRecord =
    record_layout<Piece>("PIEC", 2, "segment's encoded video", [](auto& f, auto& piece) {
        f.u32(piece.plan_checksum);
        f.u32(piece.segment);
        f.u64(piece.frames);
        f.u32(piece.time_base_num);
        f.u32(piece.time_base_den);
        f.u64(piece.bytes);
        f.u32(piece.crc);
        f.list(piece.packets, [](auto& g, auto& packet) {
            g.i64(packet.pts);
            g.i64(packet.dts);
            g.i64(packet.duration);
            g.boolean(packet.key);
            g.u64(packet.size);
            g.blob(packet.new_extradata);
        });
    });

// The packets' sizes add up to the bytes of the video file.
bool sound_piece(const Piece& piece)
{
    // The sizes are the only thing that marks where a packet begins: sizes of 500, 120 and 80 put
    // the packets at 0, 500 and 620 and need a file of 700 bytes. The time base's denominator must
    // not be zero, as the packets' times are counted in that unit.
    std::uint64_t total = 0;
    for (const PiecePacket& packet : piece.packets)
        total += packet.size;
    return total == piece.bytes && piece.time_base_den > 0;
}

// The packets' bytes, appended to a file that takes its name once complete.
class PacketDataFile {
public:
    static Result<PacketDataFile> create(const std::string& path)
    {
        auto pending = PendingFile::create(path, "Cannot store the encoded video");
        if (!pending)
            return std::move(pending).error();
        SystemStatus opened;
        // Opened under the pending name, so nothing stands at the final path on account of an
        // encode that stops halfway.
        FileDescriptor file =
            FileDescriptor::open(pending->write_path(), O_WRONLY | O_CREAT | O_TRUNC, opened, 0666);
        VANTOR_TRY(opened.reported_as("Cannot store the encoded video: " + path));
        return PacketDataFile(std::move(pending).value(), std::move(file), path);
    }

    Status append(const AVPacket& packet)
    {
        const auto size = static_cast<std::size_t>(packet.size);
        VANTOR_TRY(file_.write_all({packet.data, size}).reported_as(failure()));
        // Continues from the checksum so far, so the result is that of the whole file, however the
        // bytes are split into packets. It and the byte count move on only after the write
        // succeeded.
        crc_ = crc32_of({packet.data, size}, crc_);
        bytes_ += size;
        return success();
    }

    Status commit()
    {
        // Closed before the rename, since a write error can show up as late as the close and must
        // keep the file from taking its name.
        VANTOR_TRY(file_.close().reported_as(failure()));
        return pending_.commit();
    }

    std::uint64_t bytes() const noexcept { return bytes_; }
    std::uint32_t crc() const noexcept { return crc_; }

private:
    PacketDataFile(PendingFile pending, FileDescriptor file, std::string path)
        : pending_(std::move(pending)), file_(std::move(file)), path_(std::move(path))
    {
    }

    std::string failure() const { return "Cannot store the encoded video: " + path_; }

    // Declared before file_ and so destroyed after it: the descriptor is closed by the time the
    // pending file is given up.
    PendingFile pending_;
    FileDescriptor file_;
    std::string path_;
    std::uint64_t bytes_ = 0;
    std::uint32_t crc_ = 0;
};

Result<EncodedSegment> encode(const Plan& plan, const ConvertSettings& run_settings,
                              const RunRecord& run, std::uint32_t segment,
                              const SegmentEncodeRequest& request, const MapFiles& maps,
                              ProgressSink& progress, const StopFlag* stop)
{
    // A copy, because the request's CRF may differ from the run's, as when one segment is encoded
    // at several values to compare them.
    ConvertSettings settings = run_settings;
    settings.crf = request.crf;
    init_ffmpeg();
    auto opened = open_video_input(plan.input.path);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened.value();
    // Unlike Pass 1, this needs no frame of the next segment: the maps across the boundary are
    // already stored.
    auto packets = SegmentPackets::open(input, plan, segment, false);
    if (!packets)
        return std::move(packets).error();

    // The facts are the run's, not this segment's, so every segment's encoder is set up from the
    // same geometry, statistics and strength.
    const Pass2Settings pass2 = pass2_settings(settings, run_facts(run), input);
    auto coder =
        video::FrameEncoder::open(pass2.encoder, output_wants_global_header(settings.output));
    if (!coder)
        return std::move(coder).error();
    video::FrameEncoder& encoder = coder.value();

    std::optional<EncodeMeter> meter;
    if (request.measure) {
        auto opened_meter =
            EncodeMeter::open(encoder.codec(), *request.measure, request.meter_threads);
        if (!opened_meter)
            return std::move(opened_meter).error();
        meter.emplace(std::move(opened_meter).value());
    }

    auto data = PacketDataFile::create(request.video_path);
    if (!data)
        return std::move(data).error();

    const RunSegment& span = run.segments[segment];
    // No states means GOP control is off, and a default state then stands in. Otherwise the guide
    // goes on from the state a whole run would have at this frame.
    const GopController::State gop_state =
        run.gop_states.empty() ? GopController::State{} : run.gop_states[segment];
    // The guide works with run positions: it gets the whole run's maps and factors and starts at
    // first_frame, so frame 3 of a segment that starts at 250 is frame 253.
    FrameGuide guide(maps, run.temporal_factors, pass2.guide, span.first_frame, gop_state);

    Piece piece;
    piece.plan_checksum = plan.checksum;
    piece.segment = segment;
    piece.time_base_num = encoder.time_base().num;
    piece.time_base_den = encoder.time_base().den;
    // Called for packets that come out while frames go in and for those drained at the end. The
    // duration is filled in first, so that the meter and the record see the same value.
    const auto keep_packet = [&](AVPacket& packet, std::int64_t fallback_duration) -> Status {
        if (packet.duration <= 0)
            packet.duration = fallback_duration;
        VANTOR_TRY(data->append(packet));
        if (meter)
            VANTOR_TRY(meter->add_packet(packet));
        // Side data belongs to the packet, so the bytes are copied; an empty vector in the record
        // means the packet brought no new extradata.
        std::size_t extradata_size = 0;
        const std::uint8_t* extradata =
            av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &extradata_size);
        piece.packets.push_back(PiecePacket{
            .pts = packet.pts,
            .dts = packet.dts,
            .duration = packet.duration,
            .key = (packet.flags & AV_PKT_FLAG_KEY) != 0,
            .size = static_cast<std::uint64_t>(packet.size),
            .new_extradata = extradata == nullptr
                                 ? std::vector<std::uint8_t>{}
                                 : std::vector<std::uint8_t>(extradata, extradata + extradata_size),
        });
        return success();
    };
    // Only the run's last segment ends where the whole run's decoder is
    // drained; the frames other segments drain are frames of the main loop
    // of a whole run.
    const bool last = segment + 1 == plan.segment_count();
    const auto submit = [&](const AVFrame& frame, video::FrameGuidance& guidance) -> Status {
        if (stop != nullptr && stop->load())
            return Error("Stopped");
        // Checked before the frame is encoded: one more frame would take the run position, and
        // with it the guidance, of the next segment's first frame.
        if (piece.frames >= span.frames)
            return Error(fmt::format("The segment gave more frames than the {} Pass 1 counted",
                                     span.frames));
        // A segment's encoder starts with a picture that needs no other.
        if (piece.frames == 0)
            guidance.key_frame = true;
        // The meter gets the source before the encoder does, because submit_frame can hand packets
        // to keep_packet, and so to the meter, during the call.
        if (meter)
            VANTOR_TRY(meter->add_source(frame));
        VANTOR_TRY(encoder.submit_frame(frame, guidance, keep_packet));
        // Counted only after the encoder took the frame, so the key frame test above holds for the
        // first frame alone.
        ++piece.frames;
        progress.advance(1);
        return success();
    };
    VANTOR_TRY(for_each_guided_frame(input, packets->source(),
                                     GuidedFrameLoop{
                                         .guide = guide,
                                         .first_frame = span.first_frame,
                                         .drain_ends_run = last,
                                         .frame_step = [&encoder] { return encoder.frame_step(); },
                                         .carries = {},
                                         .carry_packet = {},
                                     },
                                     submit));
    // Too many frames were stopped in submit, so this catches too few. A short segment would shift
    // every later frame of the joined run against its guidance.
    if (piece.frames != span.frames)
        return Error(fmt::format("The segment gave {} frames, Pass 1 counted {}", piece.frames,
                                 span.frames));
    // The encoder may still hold delayed packets; they pass through keep_packet here, so the byte
    // count, the checksum and the meter's result are complete only afterwards.
    VANTOR_TRY(encoder.finish(keep_packet));
    piece.bytes = data->bytes();
    piece.crc = data->crc();
    EncodedSegment encoded;
    // Measured before the commit, so a failed measurement leaves no new video under the final
    // name.
    if (meter) {
        auto quality = meter->finish();
        if (!quality)
            return std::move(quality).error().wrapped(
                fmt::format("Cannot measure the encode at CRF {}", request.crf));
        encoded.quality = quality->summary;
        encoded.scores = std::move(quality->scores);
    }
    // The video goes first: if its commit fails, no record is written for it.
    VANTOR_TRY(data->commit());
    VANTOR_TRY(write_file_atomically(request.piece_path, encode_record(kPieceRecord, piece)));
    encoded.piece = std::move(piece);
    return encoded;
}

}  // namespace

bool output_wants_global_header(const std::string& output)
{
    // The container is guessed from the file name alone. MP4 and Matroska want the codec's headers
    // once, in the file header, MPEG-TS does not; a name that matches no format counts as not
    // wanting them.
    const AVOutputFormat* format = av_guess_format(nullptr, output.c_str(), nullptr);
    return format != nullptr && (format->flags & AVFMT_GLOBALHEADER) != 0;
}

Result<Piece> encode_segment(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                             const RunRecord& run, std::uint32_t segment, ProgressSink& progress,
                             const StopFlag* stop)
{
    // The plain encode is the general one at the run's own CRF and the work folder's paths, with
    // no measurement asked for; only the piece is passed on.
    const SegmentEncodeRequest request{
        .crf = settings.crf,
        .video_path = work.segment_video(segment),
        .piece_path = work.segment_piece(segment),
    };
    auto encoded = encode_segment_as(work, plan, settings, run, segment, request, progress, stop);
    if (!encoded)
        return std::move(encoded).error();
    return std::move(encoded->piece);
}

Result<EncodedSegment> encode_segment_as(const WorkDir& work, const Plan& plan,
                                         const ConvertSettings& settings, const RunRecord& run,
                                         std::uint32_t segment, const SegmentEncodeRequest& request,
                                         ProgressSink& progress, const StopFlag* stop)
{
    // The map files are a temporary that lives until encode returns, long enough for the frame
    // guide inside it, which must not outlive the call.
    auto encoded =
        encode(plan, settings, run, segment, request, run_maps(work, run), progress, stop);
    if (!encoded)
        return std::move(encoded).error().wrapped(
            fmt::format("Pass 2 of segment {} failed", segment));
    return encoded;
}

Result<std::optional<Piece>> read_piece(const WorkDir& work, const Plan& plan,
                                        std::uint32_t segment)
{
    // Passes the segment as well as the plan, and sound_piece as the check on the content, so a
    // record whose sizes do not add up is not handed out as a piece.
    return read_plan_record(kPieceRecord, work.segment_piece(segment), plan, segment, sound_piece);
}

}  // namespace vantor::pipeline
