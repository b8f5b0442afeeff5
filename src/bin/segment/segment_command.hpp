// vantor-segment: a conversion in segments as separate commands that a batch
// system schedules, each step on any machine that shares the work folder:
//   vantor-segment plan WORKDIR INPUT [vantor-convert's options, --segments K]
//   vantor-segment analyse WORKDIR --segment I
//   vantor-segment reduce WORKDIR
//   vantor-segment encode WORKDIR --segment I
//   vantor-segment join WORKDIR
// The plan prints the number of segments on standard output, its only line
// there; every report goes to standard error. Exit status: 0 the step is done
// (or was done before: it is not done again), 1 it failed, 2 a usage error.
#pragma once

#include <string>
#include <vector>

namespace vantor::cli {

// Runs the command `args` (those after the program name) from the current
// folder; returns the exit status.
int run_segment_command(const std::vector<std::string>& args);

}  // namespace vantor::cli
