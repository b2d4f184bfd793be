// The whole run of the installer, from the command line to the finish
// screen.
#pragma once

// Returns 0 after a complete run; every other end goes through exit.
int run_installer(int argc, char** argv);

// The run up to its first screen: package root as working directory,
// catalogue, command line, log, root check, and the screen unless the run
// is unattended. Returns when the stages may begin.
void start_run(int argc, char** argv);
// Gives the terminal back and logs the end of a complete run.
void end_run();
