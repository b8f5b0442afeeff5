// The process entry: parses the command line, derives the settings, runs the
// pipeline once and turns the outcome into the exit status (0 success, 1 a
// failed run, 2 a command-line error).
#pragma once

namespace vantor::cli {

int main_entry(int argc, char** argv);

}  // namespace vantor::cli
