#include "bin/cli/entry.hpp"

int main(int argc, char** argv) { return vantor::cli::main_entry(argc, argv); }
