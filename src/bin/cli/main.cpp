#include <csignal>

#include "bin/cli/entry.hpp"
#include "pipeline/files/interrupt_cleanup.hpp"

int main(int argc, char** argv)
{
    // A file that may not grow further (a file-size limit) then fails its
    // write with "File too large", reported like a full disk, instead of
    // ending the process on a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ctrl-C and the like remove the run's unfinished files before the
    // process ends by the signal.
    vantor::pipeline::install_interrupt_cleanup();
    return vantor::cli::main_entry(argc, argv);
}
