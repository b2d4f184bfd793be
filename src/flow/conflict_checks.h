// Software that must not run, or must not be installed, beside the agent:
// the maker's server product, the processor's virtualisation support, and
// conflicting products that can be removed. The package's own programs do
// the examining; these checks run them and act on their answers.
#pragma once

// 0 when the installation may go on: the server tools are not installed,
// no server is running, or the running server was shut down after the
// warning. 1 when the server check failed and was not retried. Cancel on
// the warning ends the program with exit code 10.
int check_running_corvane();

// The exit code of the package's processor check, or 0 without one.
int check_hardware_virtualization();

// 0 when no conflict was reported or a reported one was dealt with (removed
// or skipped); otherwise the exit code of the package's conflict check as
// it came. Cancel on the question ends the program with exit code 10.
int check_conflicts();
