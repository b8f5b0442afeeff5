#include <csignal>

#include "bin/cli/program_shell.hpp"
#include "bin/segment/segment_command.hpp"
#include "pipeline/files/interrupt_cleanup.hpp"

namespace {

int run_program(int argc, char** argv)
{
    return vantor::cli::run_segment_command(vantor::cli::arguments_after_program(argc, argv));
}

}  // namespace

int main(int argc, char** argv)
{
    // As vantor-convert: a write past a file-size limit fails as an error,
    // and an interrupted step removes its unfinished files.
    std::signal(SIGXFSZ, SIG_IGN);
    vantor::pipeline::install_interrupt_cleanup();
    return vantor::cli::run_guarded(run_program, argc, argv);
}
