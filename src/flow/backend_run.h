// Carrying out the settled action through the package's back end.
#pragma once

#include <string>

// Selects the options of a removal: set removes everything ("-e"), cleared
// keeps the configuration ("-e --skip-sections config").
extern int remove_config;

// Asks the back end once what it can do: an upgrade in one run, and the
// recovery of an operation that an interrupted run left pending.
void query_backend_capabilities();
// Has the back end finish or roll back an operation left pending (by a
// crash, or a killed installer), when it can. One that cannot is a fatal
// error that names the log.
void recover_pending_operation();

// Returns 1, and only after a successful action.
int install_full();
// Resolves the required system packages (not for a removal), runs the back
// end for the action, and recommends the optional packages left out.
// Returns only after a successful action.
void run_installation();
// One back-end run with the action `options` on `manifest`; returns only
// when the back end succeeded. `last`: the run completes the operation.
void run_cli_installer(const std::string& options, const std::string& manifest, bool last = true);
// The back end's command line for that run.
std::string backend_command(const std::string& options, const std::string& manifest);
// What the host holds now, as one sentence naming the installed version.
std::string host_state_text();
// The last failure that the back end reported in `output` (its lines
// "installer-cli: REASON"), or empty.
std::string reported_failure(const std::string& output);
