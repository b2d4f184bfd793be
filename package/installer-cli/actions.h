// The actions of the back end: installing what a manifest lists, removing it
// again, and checking an installed product against its manifest.
#pragma once

#include "journal.h"
#include "manifest.h"
#include "options.h"
#include "report.h"

namespace cli {

// The installed copy of the manifest: the sign that the product is installed.
inline constexpr const char* installed_manifest = "/usr/share/corvane-kestrix-agent/Manifest.kestrix";

// Both throw Failure or Interrupted after rolling back: a run either does
// all of its job or leaves every target as it was.
// An installation with `release_held` commits a held removal along with
// itself; the caller restores that removal when the installation fails.
void install_manifest(const Manifest& m, const Options& opts, const Report& report, StateDir& state,
                      bool release_held = false);
void remove_manifest(const Manifest& m, const Options& opts, const Report& report, StateDir& state);

// Checks a package as an installation would before it changes anything:
// every target acceptable, every source present, a regular file and
// matching its digest. Throws Failure naming the first fault.
void check_package(const Manifest& m, const Options& opts, const Report& report);

// Reports on standard output every file of the manifest that is missing,
// changed or of another mode; returns the number of such findings.
int verify_manifest(const Manifest& m, const Options& opts, const Report& report);

}  // namespace cli
