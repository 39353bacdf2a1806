#pragma once
// UTF-8 as the site file and the log read it: one sequence at a time.
#include <cstddef>
#include <string_view>

namespace utf8 {

// The length of the well-formed UTF-8 sequence at s[i] (i < s.size()); for
// a bad one (a continuation byte first, an overlong form, a surrogate, past
// U+10FFFF, or cut short), minus the length of its maximal subpart (at least
// 1), which one U+FFFD replaces.
int sequenceAt(std::string_view s, size_t i);

}  // namespace utf8
