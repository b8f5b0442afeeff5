// A file written under a temporary name appears under its own name only when
// committed; until then an existing file of that name is untouched, and a
// temporary never outlives the object, nor an interrupted process.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipeline/files/interrupt_cleanup.hpp"
#include "pipeline/files/pending_file.hpp"
#include "support/temp_dir.hpp"

namespace vantor::pipeline {
namespace {

namespace fs = std::filesystem;

// Throws on failure, as there is no empty PendingFile to return here; gtest reports an exception
// that leaves a test as a failure of that test.
PendingFile created(const fs::path& path)
{
    auto pending = PendingFile::create(path.string(), "Cannot create: " + path.string());
    if (!pending)
        throw std::runtime_error(pending.error().message());
    return std::move(pending).value();
}

TEST(PendingFile, the_file_replaces_the_old_one_only_at_commit)
{
    const test::TempDir dir;
    const fs::path out = dir / "out.mp4";
    test::write_file(out, "old content");
    // The umask is changed just around the creation, so the mode checked at the end must have been
    // settled there and not at commit. 0666 without the bits of 027 is 0640.
    const mode_t previous_umask = ::umask(027);
    PendingFile file = created(out);
    ::umask(previous_umask);

    const fs::path temporary = file.write_path();
    EXPECT_FALSE(file.in_place());
    // The temporary lies in the target's own directory because a rename can't cross file systems.
    EXPECT_EQ(temporary.parent_path(), dir.path());
    EXPECT_TRUE(temporary.filename().string().starts_with(".out.mp4."));
    EXPECT_EQ(temporary.extension(), ".part");
    test::write_file(temporary, "new content");
    // Until commit the new bytes are reachable only under the temporary name.
    EXPECT_EQ(test::read_file(out), "old content");

    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(test::read_file(out), "new content");
    // The rename uses up the temporary name, so one file is left.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"out.mp4"});
    struct stat status = {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "a new file's mode: 0666 less the umask";
}

TEST(PendingFile, without_commit_nothing_is_left_and_the_old_file_stays)
{
    const test::TempDir dir;
    test::write_file(dir / "old.mp4", "old content");
    // One name exists already and one is new: the first must keep its content, the second must not
    // appear at all.
    for (const char* name : {"old.mp4", "new.mp4"}) {
        {
            PendingFile file = created(dir / name);
            test::write_file(file.write_path(), "half");
            // The temporary passes to the new object. Both objects end at the closing brace, and
            // the name they shared must be gone after that.
            PendingFile moved = std::move(file);
        }
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"old.mp4"}) << name;
        EXPECT_EQ(test::read_file(dir / "old.mp4"), "old content") << name;
    }
}

TEST(PendingFile, names_a_rename_cannot_replace_are_written_in_place)
{
    const test::TempDir dir;
    // Opening a FIFO for writing waits for a reader, and there is none here, so creating the
    // pending file must not block on it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A rename would put a plain file in the place of the device, the FIFO or the link, and can't
    // replace a directory with a file at all. Creation succeeds even for the folder, where a later
    // write would fail.
    for (const fs::path& path :
         {fs::path("/dev/null"), dir / "fifo", dir / "folder", dir / "dangling"}) {
        const PendingFile file = created(path);
        EXPECT_TRUE(file.in_place()) << path;
        EXPECT_EQ(file.write_path(), path.string()) << path;
    }
    // The list also shows that creation made no temporary and didn't create the dangling link's
    // target, nowhere.
    EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"dangling", "fifo", "folder"}));
}

// A writable file in a folder the user may not add to was written in place
// before, and still is (root may add files anywhere).
TEST(PendingFile, a_writable_file_in_a_closed_folder_is_written_in_place)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may create files in any folder";
    const test::TempDir dir;
    fs::create_directory(dir / "closed");
    test::write_file(dir / "closed" / "out.mp4", "old content");
    // Without the write right no entry can be added to the folder, while files in it can still be
    // opened. The file's own mode still allows writing.
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    const PendingFile file = created(dir / "closed" / "out.mp4");
    EXPECT_TRUE(file.in_place());
    // Gives the rights back so that the temporary directory can be emptied.
    fs::permissions(dir / "closed", fs::perms::owner_all);
}

TEST(PendingFile, a_link_to_a_file_stays_a_link_and_its_file_is_replaced)
{
    const test::TempDir dir;
    fs::create_directory(dir / "real");
    test::write_file(dir / "real" / "film.mp4", "old content");
    fs::create_symlink(dir / "real" / "film.mp4", dir / "link.mp4");

    PendingFile file = created(dir / "link.mp4");
    // The temporary sits beside the real file, not beside the link; renaming over link.mp4 would
    // replace the link itself.
    EXPECT_EQ(fs::path(file.write_path()).parent_path(), dir / "real");
    test::write_file(file.write_path(), "new content");
    ASSERT_TRUE(file.commit().ok());

    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    EXPECT_EQ(test::read_file(dir / "real" / "film.mp4"), "new content");
    // The folder of the real file holds no leftover temporary after the commit.
    EXPECT_EQ(test::names_in(dir / "real"), std::vector<std::string>{"film.mp4"});
}

TEST(PendingFile, refusals_carry_the_callers_message_and_the_system_error)
{
    const test::TempDir dir;
    test::write_file(dir / "plain", "not a directory");
    struct Case {
        fs::path path;
        int errno_value;
    };
    // The first path has no parent directory; the second has a plain file where a directory is
    // needed.
    std::vector<Case> cases = {
        {dir / "missing" / "out.mp4", ENOENT},
        {dir / "plain" / "out.mp4", ENOTDIR},
    };
    // A file the user may not write is refused even though a rename could
    // replace it (root may write anything).
    if (::geteuid() != 0) {
        // Added only for ordinary users, since the mode bits don't stop root from writing.
        test::write_file(dir / "read_only.mp4", "kept");
        fs::permissions(dir / "read_only.mp4", fs::perms::owner_read);
        cases.push_back({dir / "read_only.mp4", EACCES});
    }
    for (const Case& c : cases) {
        const auto pending =
            PendingFile::create(c.path.string(), "Cannot create: " + c.path.string());
        ASSERT_FALSE(pending.ok()) << c.path;
        EXPECT_EQ(pending.error().message(), "Cannot create: " + c.path.string());
        // The cause is the system's text for the error number, kept apart from the caller's
        // message.
        EXPECT_EQ(pending.error().causes(), std::vector<std::string>{std::strerror(c.errno_value)});
    }
    std::vector<std::string> left{"plain"};
    if (::geteuid() != 0) {
        EXPECT_EQ(test::read_file(dir / "read_only.mp4"), "kept");
        left.push_back("read_only.mp4");
    }
    EXPECT_EQ(test::names_in(dir.path()), left) << "no temporary is left";
}

// Ctrl-C ends the program without unwinding: the handler removes the
// temporary, and the process still ends by the signal.
TEST(PendingFile, an_interrupt_removes_the_temporary_and_ends_by_the_signal)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const test::TempDir dir;
        test::write_file(dir / "out.mp4", "old content");
        // The signal must end a process, so a child takes it while the test process watches from
        // outside.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The handler is installed in the child alone; the parent keeps its own signal
            // handling.
            install_interrupt_cleanup();
            auto pending = PendingFile::create((dir / "out.mp4").string(), "Cannot create");
            // Stops early unless there is a real temporary, as the later check for leftovers would
            // otherwise prove nothing. _exit() runs no destructors, so the child can't delete the
            // directory it shares with the parent. Status 3 means this setup failed, and status 4
            // that raise() came back.
            if (!pending || pending->in_place() || !fs::exists(pending->write_path()))
                ::_exit(3);
            ::raise(signal_number);
            ::_exit(4);
        }
        int status = 0;
        // Waits for the child's end first, so the directory is looked at when the handler has
        // finished.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A handler that cleaned up and then called exit would fail here: the parent must see a
        // death by signal, as a shell does.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"out.mp4"}) << signal_number;
        EXPECT_EQ(test::read_file(dir / "out.mp4"), "old content");
    }
}

}  // namespace
}  // namespace vantor::pipeline
