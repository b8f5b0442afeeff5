// The process entry of vantor-dravel: parses the command line, reads the
// sidecar and runs one subcommand. What a command produces (the header in
// words, the table, the sheet's legend, the overlay's summary) goes to
// standard output; the error report goes to standard error. Exit status 0
// on success and after help or version output, 1 when the command failed
// (a missing or invalid sidecar included), 2 for command-line errors.
#pragma once

namespace vantor::dravel_cli {

int main_entry(int argc, char** argv);

}  // namespace vantor::dravel_cli
