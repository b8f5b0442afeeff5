/*
 * Starts child processes and collects their output and how they ended. The public functions choose
 * the program and whether a signal is sent; run_child forks, reads both pipes until they close or
 * time runs out, then waits for the child. A failed pipe or fork throws, while a program that
 * cannot be started shows up as an exit code in the result.
 */
#include "support/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vantor::test {

namespace {

// Setting -1 makes a second call harmless and tells the poll loop that this pipe is finished.
void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

ProcessResult run_child(const std::string& program, const std::vector<std::string>& args,
                        const ProcessOptions& options, const SignalOnOutput* interrupt)
{
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies
    // stay open there because they do not inherit the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argv_storage;
    argv_storage.push_back(program);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_storage, so it must be complete first: growing it later could
    // move the strings.
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child leads a process group numbered pid, so kill(-pid) also reaches its own children
    // but not the test process.
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // _exit skips the exit handlers and buffered output copied from the parent. 126 means the
        // folder could not be entered, 127 that the program could not be executed.
        if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0)
            ::_exit(126);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProcessResult result;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    bool signal_sent = false;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Both pipes are read together, since a child blocked on one full pipe would stop writing to
    // the other. End of file arrives only because the parent closed its own write ends above.
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd polls[2];
        nfds_t count = 0;
        // polls lists open pipes only, so this maps its slots back: once stdout is closed, slot 0
        // is stderr, index 1.
        int index_of[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) {
                polls[count] = {fds[i], POLLIN, 0};
                index_of[count++] = i;
            }
        }
        const int ready =
            ::poll(polls, count, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (nfds_t k = 0; k < count && ready > 0; ++k) {
            // A pipe closed by the child may report only POLLHUP; the read then returns 0 and the
            // pipe is closed here too.
            if ((polls[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(polls[k].fd, buffer, sizeof buffer);
            const int i = index_of[k];
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                // The whole collected text is searched, so err_text is found even when split
                // between two reads, and signal_sent limits it to one signal.
                if (i == 1 && interrupt != nullptr && !signal_sent &&
                    result.err.find(interrupt->err_text) != std::string::npos) {
                    ::kill(-pid, interrupt->signal);
                    signal_sent = true;
                }
            } else if (n == 0 || errno != EINTR)
                close_fd(fds[i]);
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options)
{
    return run_child(program, args, options, nullptr);
}

std::string cli_path() { return VANTOR_CLI_PATH; }

ProcessResult run_cli(const std::vector<std::string>& args, const ProcessOptions& options)
{
    return run_process(cli_path(), args, options);
}

ProcessResult run_cli_interrupted(const std::vector<std::string>& args,
                                  const ProcessOptions& options, const SignalOnOutput& interrupt)
{
    return run_child(cli_path(), args, options, &interrupt);
}

std::string dravel_path() { return VANTOR_DRAVEL_PATH; }

std::string segment_path() { return VANTOR_SEGMENT_PATH; }

ProcessResult run_dravel(const std::vector<std::string>& args, const ProcessOptions& options)
{
    return run_process(dravel_path(), args, options);
}

}  // namespace vantor::test
