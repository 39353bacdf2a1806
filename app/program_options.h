#pragma once
// The program's own options. Qt takes its standard ones (-style, -platform,
// -display, ...) when the application is made; the program has no others.
#include <cstdio>
#include <optional>

namespace options {

// Before the application is made, so that no display is needed: --help or
// -h prints the usage, --version the version, both to out; the exit status
// (0), or none when the program is to run.
std::optional<int> answer(int argc, char** argv, std::FILE* out);

// After Qt has taken its own options: any argument left is refused on err
// with status 2; none when nothing is left.
std::optional<int> refuseLeftovers(int argc, char** argv, std::FILE* err);

}  // namespace options
