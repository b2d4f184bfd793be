// The product's versions as its manifests state them, on their product line
// "product corvane-kestrix-agent VERSION" (VERSION four dot-separated
// numbers): the installed manifest's is the installed version, the
// package's is the one an installation would put there.
#pragma once

#include <optional>
#include <string>

// The version on the product line of the manifest at `path`; none when the
// file cannot be read or has no product line of this product with a
// version of four numbers.
std::optional<std::string> manifest_version(const std::string& path);

// Orders two versions of four dot-separated numbers, number by number:
// negative when `a` is older than `b`, 0 when they are the same, positive
// when `a` is newer.
int compare_versions(const std::string& a, const std::string& b);
