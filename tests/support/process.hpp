// Runs a program as a child process, as a user would from a shell, and
// collects what it printed and how it ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

struct ProcessResult {
    int exit_code = -1;      // valid when exited
    bool exited = false;     // ended through exit(), not a signal
    int signal = 0;          // the signal that ended it, when !exited
    bool timed_out = false;  // killed after the time limit
    std::string out;         // standard output
    std::string err;         // standard error
};

struct ProcessOptions {
    std::chrono::seconds timeout{120};
    std::optional<std::filesystem::path> working_directory;
};

// A signal sent to the program's process group, as a terminal sends Ctrl-C,
// once its standard error contains `err_text`.
struct SignalOnOutput {
    std::string err_text;
    int signal = 0;
};

// Runs `program` with `args` (no shell), standard input closed.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The built vantor-convert binary.
std::string cli_path();

// Runs vantor-convert with `args`.
ProcessResult run_cli(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The same, interrupted as `interrupt` says.
ProcessResult run_cli_interrupted(const std::vector<std::string>& args,
                                  const ProcessOptions& options, const SignalOnOutput& interrupt);

// The built vantor-dravel binary.
std::string dravel_path();
// The built vantor-segment binary.
std::string segment_path();

// Runs vantor-dravel with `args`.
ProcessResult run_dravel(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace vantor::test
