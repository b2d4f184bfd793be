// The dry run (--dry-run with -i or -r): the checks an unattended run
// makes before it changes anything, and a verdict line on what it would
// do; nothing on the host is changed and no log is written unless
// --log-path names one.
#pragma once

#include <optional>
#include <string>

// A dry run's verdict: its line ("would install 1.0.0.0", "would fail:
// ...") and the exit code of the run it foretells (0 would succeed, 1
// would fail, 10 not enough disk space).
struct DryRunVerdict {
    int code;
    std::string line;
};

// What -i (remove false) or -r (remove true) would do from the versions
// alone: `installed` when the installed manifest exists, with its version
// `installed_ver` if it names one; `package_ver` from the package's manifest.
DryRunVerdict planned_change(bool remove, bool installed, const std::optional<std::string>& installed_ver,
                             const std::optional<std::string>& package_ver);

// A verdict of failure with `reason`, for exit code `code`.
DryRunVerdict would_fail(int code, const std::string& reason);

// Runs the dry run, prints its findings and verdict on standard output and
// returns the exit code.
int run_dry_run();
