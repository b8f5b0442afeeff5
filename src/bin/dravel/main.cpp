/*
 * Holds only the process's main, which forwards to main_entry.
 */
#include "bin/dravel/dravel_entry.hpp"

int main(int argc, char** argv) { return vantor::dravel_cli::main_entry(argc, argv); }
