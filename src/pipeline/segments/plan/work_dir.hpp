// The work folder of a segmented conversion and the names of what the steps
// keep in it. Each step writes only its own files, each under a temporary
// name renamed into place once complete, and a step is done exactly when its
// last file is there:
//   plan                  the plan (plan)
//   segment-NNNN.maps     the maps of segment NNNN (analyse)
//   segment-NNNN.pass1    its frame counts and partial statistics (analyse; done)
//   run.maps              the interlaced scan's maps of the whole run (reduce)
//   run                   the run's statistics and settings (reduce; done)
//   segment-NNNN.video    the encoded video of segment NNNN (encode)
//   segment-NNNN.piece    its packets' timing and sizes (encode; done)
//   segment-NNNN.search   a --target run's trials and the one kept (encode,
//                         before the piece); trial-K.video and trial-K.piece
//                         beside it while the search runs
//   joined                the output was written (join; done)
// Anything else in the folder (a batch system's logs) is left alone.
#pragma once

#include <cstdint>
#include <string>

namespace vantor::pipeline {

class WorkDir {
public:
    explicit WorkDir(std::string root) : root_(std::move(root)) {}

    const std::string& root() const noexcept { return root_; }
    std::string plan() const { return file("plan"); }
    std::string segment_maps(std::uint32_t segment) const { return segment_file(segment, "maps"); }
    std::string segment_analysis(std::uint32_t segment) const
    {
        return segment_file(segment, "pass1");
    }
    std::string segment_video(std::uint32_t segment) const
    {
        return segment_file(segment, "video");
    }
    std::string segment_piece(std::uint32_t segment) const
    {
        return segment_file(segment, "piece");
    }
    std::string segment_search(std::uint32_t segment) const
    {
        return segment_file(segment, "search");
    }
    // The encode of a --target search's trial `trial`, until one is kept.
    std::string segment_trial_video(std::uint32_t segment, std::uint32_t trial) const;
    std::string segment_trial_piece(std::uint32_t segment, std::uint32_t trial) const;
    std::string run_maps() const { return file("run.maps"); }
    std::string run() const { return file("run"); }
    std::string joined() const { return file("joined"); }

private:
    std::string file(const std::string& name) const;
    std::string segment_file(std::uint32_t segment, const char* extension) const;

    std::string root_;
};

}  // namespace vantor::pipeline
