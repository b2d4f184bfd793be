// Carrying out the settled action through the package's back end.
#pragma once

#include <string>

// Selects the options of a removal: set removes everything ("-e"), cleared
// keeps the configuration ("-e --skip-sections config").
extern int remove_config;

// Returns 1, and only after a successful action.
int install_full();
// Resolves the required system packages (not for a removal), runs the back
// end once, or twice for an upgrade, and recommends the optional packages
// left out. Returns only after a successful action.
void run_installation();
// One back-end run with the action `options` on `manifest`; returns only
// when the back end succeeded.
void run_cli_installer(const std::string& options, const std::string& manifest);
// The back end's command line for that run.
std::string backend_command(const std::string& options, const std::string& manifest);
// The last failure that the back end reported in `output` (its lines
// "installer-cli: REASON"), or empty.
std::string reported_failure(const std::string& output);
