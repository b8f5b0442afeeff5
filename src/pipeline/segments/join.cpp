/*
 * Builds the output from video packets that were encoded earlier, while the input's other streams
 * are read once more. The packets of those streams drive the loop in join_pieces: before one is
 * written, write_video_until pulls video from PieceReader up to the same time. When the input
 * ends, the remaining video is drained, the encoder session is finished, and only then is the
 * output committed. PieceReader finds a segment's file by its position in the vector, so the
 * pieces must be complete and in segment order, as read_pieces returns them.
 */
#include "pipeline/segments/join.hpp"

#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "common/console.hpp"
#include "common/file_descriptor.hpp"
#include "pipeline/files/file_crc.hpp"
#include "pipeline/files/pending_output.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/encoder_session.hpp"
#include "pipeline/passes/pass2_settings.hpp"
#include "video/encoder/output_lines.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::pipeline {

namespace {

// The segments' video packets one after the other, each piece's bytes
// checked against its CRC once its last packet is read.
class PieceReader {
public:
    PieceReader(const WorkDir& work, const std::vector<Piece>& pieces)
        : work_(work), pieces_(pieces)
    {
    }

    // The next packet, its timestamps in the pieces' time base, or nothing
    // after the last (then `ended()`).
    Result<bool> next(AVPacket& packet)
    {
        // A loop, so that pieces without packets are stepped over. close_piece() has to run before
        // segment_ moves on, because it compares with the CRC of pieces_[segment_]. A piece is
        // therefore checked by the call after its last packet, and the last piece by the call that
        // returns false, so a caller must read to the end.
        while (segment_ < pieces_.size() && at_ >= pieces_[segment_].packets.size()) {
            VANTOR_TRY(close_piece());
            ++segment_;
            at_ = 0;
        }
        if (segment_ >= pieces_.size())
            return false;
        if (!file_.is_open()) {
            path_ = work_.segment_video(static_cast<std::uint32_t>(segment_));
            SystemStatus opened;
            file_ = FileDescriptor::open(path_, O_RDONLY, opened);
            VANTOR_TRY(opened.reported_as("Cannot read the encoded video of segment " +
                                          std::to_string(segment_) + ": " + path_));
            // Both restart with every file: the CRC covers one piece and offsets count from that
            // file's first byte.
            crc_ = 0;
            offset_ = 0;
        }
        const PiecePacket& p = pieces_[segment_].packets[at_++];
        // av_new_packet takes an int, so a larger size would be changed by the cast below.
        if (p.size > static_cast<std::uint64_t>(INT32_MAX))
            return Error(fmt::format("{} is damaged", path_));
        // The caller passes the same packet each time; its old payload must be released before
        // av_new_packet sets up a new one.
        av_packet_unref(&packet);
        if (const int rc = av_new_packet(&packet, static_cast<int>(p.size)); rc < 0)
            return av::error("Cannot copy the encoded video", rc);
        if (!file_.read_all_at({packet.data, static_cast<std::size_t>(p.size)}, offset_))
            return Error(fmt::format("{} is shorter than its record says", path_));
        // Packets lie back to back in the file: after sizes 100 and 50 the third starts at 150.
        offset_ += p.size;
        crc_ = crc32_of({packet.data, static_cast<std::size_t>(p.size)}, crc_);
        packet.pts = p.pts;
        packet.dts = p.dts;
        packet.duration = p.duration;
        packet.flags = p.key ? AV_PKT_FLAG_KEY : 0;
        // The side data belongs to the packet and is released with it, so the record's bytes are
        // copied rather than pointed to.
        if (!p.new_extradata.empty()) {
            std::uint8_t* side =
                av_packet_new_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, p.new_extradata.size());
            if (side == nullptr)
                return av::error("Cannot copy the encoded video", AVERROR(ENOMEM));
            std::memcpy(side, p.new_extradata.data(), p.new_extradata.size());
        }
        return true;
    }

private:
    // Asks for one byte past the last packet: if that read succeeds, the file holds more than its
    // record lists, which the CRC of the listed packets alone would not show.
    Status close_piece()
    {
        if (!file_.is_open())
            return success();
        std::uint8_t past_end = 0;
        const bool longer = file_.read_all_at({&past_end, 1}, offset_).ok();
        // Dropping the descriptor also makes is_open() false, which is what tells next() to open
        // the following segment's file.
        file_ = FileDescriptor();
        if (longer || crc_ != pieces_[segment_].crc)
            return Error(fmt::format("{} is damaged", path_),
                         {"Encode the segment again: remove it and its .piece file"});
        return success();
    }

    // References only: the work directory and the pieces must outlive the reader.
    const WorkDir& work_;
    const std::vector<Piece>& pieces_;
    std::size_t segment_ = 0;
    std::size_t at_ = 0;
    FileDescriptor file_;
    std::uint64_t offset_ = 0;  // of the next packet in file_
    std::string path_;
    std::uint32_t crc_ = 0;
};

}  // namespace

// Element i of the result is segment i, without gaps. A piece that cannot be read keeps its own
// error, apart from one that does not exist.
Result<std::vector<Piece>> read_pieces(const WorkDir& work, const Plan& plan)
{
    std::vector<Piece> pieces;
    for (std::uint32_t i = 0; i < plan.segment_count(); ++i) {
        auto piece = read_piece(work, plan, i);
        if (!piece)
            return std::move(piece).error();
        if (!piece->has_value())
            return Error(fmt::format("Segment {} has not been encoded", i));
        pieces.push_back(std::move(*piece.value()));
    }
    return pieces;
}

Status join_pieces(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                   const RunRecord& run, const std::vector<Piece>& pieces)
{
    init_ffmpeg();
    auto opened = open_video_input(plan.input.path);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened.value();

    auto pending = pending_output(settings.output);
    if (!pending)
        return std::move(pending).error();
    PendingFile& output = pending.value();

    video::EncoderSettings encoder_settings =
        pass2_settings(settings, run_facts(run), input).encoder;
    encoder_settings.output_path = output.write_path();
    auto started = start_encoder(encoder_settings, *input.format_context);
    if (!started)
        return std::move(started).error();
    video::VideoEncoder& encoder = started.value();
    const AVRational video_time_base = encoder.encoder_time_base();
    // Packet times are copied as plain numbers, so the time bases must match: pts 50 is 2 seconds
    // in 1/25 but 1 second in 1/50. The check waits for the started encoder, which supplies the
    // output's time base.
    for (const Piece& piece : pieces)
        if (piece.time_base_num != video_time_base.num ||
            piece.time_base_den != video_time_base.den)
            return Error(fmt::format(
                "Segment {} was encoded in another time base than the output's", piece.segment));

    PieceReader video(work, pieces);
    av::PacketPtr pending_video = av::make_packet();
    if (!pending_video)
        return av::error(AVERROR(ENOMEM));
    // A packet read but too late for the current limit stays in pending_video, with `holding` set,
    // until a later call reaches its time.
    bool holding = false;
    bool video_ended = false;
    std::uint64_t frames = 0;
    for (const Piece& piece : pieces)
        frames += piece.frames;
    // Writes the video packets decoded before `time` (in the video's time
    // base), all that are left when there is no limit.
    const auto write_video_until = [&](std::optional<std::int64_t> time) -> Status {
        for (;;) {
            if (!holding && !video_ended) {
                auto read = video.next(*pending_video);
                if (!read)
                    return std::move(read).error();
                holding = read.value();
                video_ended = !holding;
            }
            if (!holding)
                return success();
            // Decode time comes first because it rises in packet order, while presentation times
            // can jump back where pictures are reordered.
            const std::int64_t at =
                pending_video->dts != AV_NOPTS_VALUE ? pending_video->dts : pending_video->pts;
            // With a limit of 100, packets at 80 and 100 are written and one at 120 is held. A
            // packet without any time is written at once.
            if (time && at != AV_NOPTS_VALUE && at > *time)
                return success();
            holding = false;
            VANTOR_TRY(encoder.write_encoded_video(*pending_video, 0, true));
        }
    };

    const int video_index = input.stream_index;
    // The input's own video is skipped here, since the pieces supply it.
    VANTOR_TRY(for_each_packet(
        demuxer_packets(*input.format_context),
        [&](int stream_index) {
            return stream_index != video_index && encoder.carries_stream(stream_index);
        },
        [&](const AVPacket& packet) -> Status {
            const std::int64_t at = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
            if (at != AV_NOPTS_VALUE) {
                // The limit is converted to the video's time base: 48000 in 1/48000 becomes 25 in
                // 1/25.
                const Status written = write_video_until(
                    av_rescale_q(at, input.format_context->streams[packet.stream_index]->time_base,
                                 video_time_base));
                if (!written)
                    return written;
            }
            return encoder.write_carried_packet(packet);
        }));
    // Writes the video after the last carried packet, or all of it when no other stream is
    // carried. Reading to the end also triggers the last piece's CRC check, so this must succeed
    // before the output is finished.
    VANTOR_TRY(write_video_until(std::nullopt));
    VANTOR_TRY(encoder.finish());
    console::line(video::encoded_frames_line(static_cast<std::uint32_t>(frames)));
    return output.commit();
}

}  // namespace vantor::pipeline
