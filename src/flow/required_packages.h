// The system packages the product needs, listed and installed by the
// package's package-manager script before the back end runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exec/run_command.h"

// The code name handed to the package-manager script: "kestrix", or with
// "xen" in front for a migration of Xen virtual machines only.
extern std::string product_codename;

// What the successful installation attempt printed: the optional packages it
// left out, recommended once the back end has succeeded. Kept as far as the
// recommendation can show it (kTextMax characters and one more).
extern std::optional<std::string> opt_packages_not_installed;

// Returns 0 when the run may go on; every other outcome ends the program.
int download_required_packages();

// 1 when `list` is given and begins with "m", else 0.
int check_list_for_mandatory_packages(const std::optional<std::string_view>& list);
// 1 when `list` is missing or holds no letter and no digit, else 0.
int check_list_empty(const std::optional<std::string_view>& list);
// Turns the first "m " or "o " of every line into "- ", in place; 1 for a
// missing list, else 0.
int prepare_output_message(std::string* msg);

// The spinner beside the wait text, turned every 200 ms until the runner
// clears `is_running`; at least one frame. Nothing without the screen.
void progress_func(progress_func_arg* arg);
