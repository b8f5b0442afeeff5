#include "pipeline/files/pending_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor::pipeline {

namespace {

// Leaves room in a 255-byte file name for ".", ".XXXXXX.part".
constexpr std::size_t kMaxNameInTemporary = 200;
constexpr int kNameAttempts = 100;

std::string random_suffix()
{
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::string suffix(6, '\0');
    for (char& c : suffix)
        c = kAlphabet[source() % kAlphabet.size()];
    return suffix;
}

// The directory part of `path` with its slash ("" for a bare name), and the name.
std::pair<std::string, std::string> split_directory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string resolved(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

// In a sticky directory (/tmp) only the owner of a file or of the directory
// may rename over the file; anyone else is left to write it in place.
bool may_replace(const std::string& directory, const struct stat& file)
{
    struct stat folder = {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &folder) != 0 ||
        (folder.st_mode & S_ISVTX) == 0)
        return true;
    const uid_t user = ::geteuid();
    return user == 0 || file.st_uid == user || folder.st_uid == user;
}

}  // namespace

PendingFile::PendingFile(std::string user_path, std::string write_path, std::string target_path,
                         InterruptRemoval removal)
    : user_path_(std::move(user_path)),
      write_path_(std::move(write_path)),
      target_path_(std::move(target_path)),
      removal_(std::move(removal)),
      pending_(write_path_ != target_path_)
{
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : user_path_(std::move(other.user_path_)),
      write_path_(std::move(other.write_path_)),
      target_path_(std::move(other.target_path_)),
      removal_(std::move(other.removal_)),
      pending_(std::exchange(other.pending_, false))
{
}

PendingFile::~PendingFile() { discard(); }

PendingFile PendingFile::in_place(const std::string& path)
{
    return PendingFile(path, path, path, InterruptRemoval());
}

Result<PendingFile> PendingFile::create(const std::string& path, const std::string& failure_message)
{
    std::string target = path;
    bool exists = false;
    struct stat file_status = {};
    struct stat link_status = {};
    if (::lstat(path.c_str(), &link_status) == 0) {
        if (::stat(path.c_str(), &file_status) != 0 || !S_ISREG(file_status.st_mode))
            return in_place(path);
        if (S_ISLNK(link_status.st_mode))
            target = resolved(path);
        // Replacing by rename needs no permission on the file itself; a file
        // the user may not write stays refused.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return Error::from_errno(failure_message, errno);
        exists = true;
    }

    const auto [directory, name] = split_directory(target);
    if (exists && !may_replace(directory, file_status))
        return in_place(path);
    const std::string prefix = directory + "." + name.substr(0, kMaxNameInTemporary) + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temporary = prefix + random_suffix() + ".part";
        // Known to the interrupt handler before the file exists, so that no
        // moment leaves it unremovable.
        InterruptRemoval removal(temporary);
        SystemStatus created;
        // Closed at once: the writer opens it as it needs.
        FileDescriptor::open(temporary, O_WRONLY | O_CREAT | O_EXCL, created, 0666);
        if (!created) {
            if (created.errno_value() == EEXIST)
                continue;
            // A file the user may write, in a directory that takes no new
            // files from them, is still written as before.
            if (exists && (created.errno_value() == EACCES || created.errno_value() == EPERM))
                return in_place(path);
            return created.reported_as(failure_message).error();
        }
        return PendingFile(path, std::move(temporary), std::move(target), std::move(removal));
    }
    return Error::from_errno(failure_message, EEXIST);
}

Result<FileDescriptor> PendingFile::open_for_writing(const std::string& failure_message) const
{
    SystemStatus opened;
    FileDescriptor file = FileDescriptor::open(write_path_, O_WRONLY | O_TRUNC, opened);
    VANTOR_TRY(opened.reported_as(failure_message));
    return file;
}

Status PendingFile::commit()
{
    if (!pending_)
        return success();
    const auto failed = [this](int errno_value) -> Status {
        discard();
        return Error::from_errno("Cannot write: " + user_path_, errno_value);
    };
    // Renaming before the data is on the disk could, after a crash, leave
    // the name on an empty file where the old one was complete.
    {
        SystemStatus opened;
        const FileDescriptor file = FileDescriptor::open(write_path_, O_RDONLY, opened);
        if (!opened)
            return failed(opened.errno_value());
        if (const SystemStatus synced = file.sync(); !synced)
            return failed(synced.errno_value());
    }
    if (::rename(write_path_.c_str(), target_path_.c_str()) != 0)
        return failed(errno);
    pending_ = false;
    removal_ = InterruptRemoval();
    return success();
}

void PendingFile::discard() noexcept
{
    if (pending_) {
        ::unlink(write_path_.c_str());
        pending_ = false;
    }
    removal_ = InterruptRemoval();
}

}  // namespace vantor::pipeline
