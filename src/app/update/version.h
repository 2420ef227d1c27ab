// Version texts of releases ("0.1.14", "1.10.2"). Thread-safe (pure functions).
#pragma once
#include <string_view>

namespace kelv::update {

// Compares dotted versions part by part as numbers: each part counts as its leading decimal
// integer (a missing part, or one that does not begin with a digit, counts as 0), so "1.2" equals
// "1.2.0" and "1.10" is newer than "1.9". Answers 1 when `a` is newer, -1 when older, 0 when equal.
// The page compares the same way, so both sides agree on what "newer" means.
int compare_versions(std::string_view a, std::string_view b);

// True for texts a release can carry: one to four dot-separated parts, each starting with a
// digit and made of letters, digits, "-" and "+" (e.g. "0.1.15", "2.0.0-rc1"), at most 64 bytes.
bool plausible_version(std::string_view v);

}  // namespace kelv::update
