#include <csignal>

#include "bin/cli/entry.hpp"

int main(int argc, char** argv)
{
    // A file that may not grow further (a file-size limit) then fails its
    // write with "File too large", reported like a full disk, instead of
    // ending the process on a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    return vantor::cli::main_entry(argc, argv);
}
