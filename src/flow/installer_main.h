// The whole run of the installer, from the command line to the finish
// screen.
#pragma once

// Returns 0 after a complete run; every other end goes through exit.
int run_installer(int argc, char** argv);
