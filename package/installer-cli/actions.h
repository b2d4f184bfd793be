// The two actions of the back end: installing what a manifest lists, and
// removing it again.
#pragma once

#include "manifest.h"
#include "options.h"
#include "report.h"

namespace cli {

// The installed copy of the manifest: the sign that the product is installed.
inline constexpr const char* installed_manifest = "/usr/share/corvane-kestrix-agent/Manifest.kestrix";

// Both throw Failure or Interrupted; every file they touch is either left as
// it was or complete.
void install_manifest(const Manifest& m, const Options& opts, const Report& report);
void remove_manifest(const Manifest& m, const Options& opts, const Report& report);

}  // namespace cli
