// A file that appears under its name only once it is complete. It is written
// under a temporary name in the same directory (".<name>.XXXXXX.part") and
// put in place by one rename after the writer has closed it, so an existing
// file of that name stays untouched until then and a failed or interrupted
// run leaves neither a partial file nor the temporary behind. The temporary
// is created like any new file (mode 0666 less the umask); it is removed when
// the object goes without commit, and by the interrupt handler on Ctrl-C.
//
// Where a rename cannot stand in for writing, the file is written in place
// as before: a name that exists and is not a regular file (/dev/null, a FIFO,
// a directory, whose error then stays the writer's own), a symbolic link
// that leads nowhere, and an existing file the user may write but not
// replace (its directory takes no new files from them, or is sticky and
// belongs to someone else). A symbolic link to a regular file keeps the link: the
// temporary goes beside the file it leads to and replaces that file.
#pragma once

#include <string>

#include "common/error.hpp"
#include "common/file_descriptor.hpp"
#include "pipeline/files/interrupt_cleanup.hpp"

namespace vantor::pipeline {

class PendingFile {
public:
    // `path` written in place, as it is.
    static PendingFile in_place(const std::string& path);

    // A temporary for `path` (or `path` itself, see above). An existing file
    // the user may not write is refused as writing it would be, and a
    // temporary that cannot be created fails the same way: with
    // `failure_message` caused by the system's error.
    static Result<PendingFile> create(const std::string& path, const std::string& failure_message);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Where the writer writes; the user's path when written in place.
    const std::string& write_path() const noexcept { return write_path_; }
    // write_path() opened for writing from its start; fails with
    // `failure_message` caused by the system's error.
    Result<FileDescriptor> open_for_writing(const std::string& failure_message) const;
    bool in_place() const noexcept { return write_path_ == target_path_; }

    // Flushes the closed file to the disk and renames it over its name;
    // nothing when written in place. Fails with "Cannot write: <path>"
    // caused by the system's error, the temporary then removed.
    Status commit();

private:
    PendingFile(std::string user_path, std::string write_path, std::string target_path,
                InterruptRemoval removal);
    void discard() noexcept;

    std::string user_path_;    // as the user gave it; every message names it
    std::string write_path_;   // the temporary, or the user's path
    std::string target_path_;  // what the rename replaces: the user's path or its link's target
    InterruptRemoval removal_;
    bool pending_ = false;  // a temporary exists and is not yet in place
};

}  // namespace vantor::pipeline
