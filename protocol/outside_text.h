#pragma once
// Text that came from outside (a recorder, the registry, a name server, a
// file, a field) as it may stand in a log line or on a terminal: every byte
// that a terminal could take for a control is written as an escape, so what
// a peer sends can neither move the cursor, retitle the window nor forge a
// line of its own.
#include <string>
#include <string_view>

namespace outsidetext {

// The bytes with each byte below 0x20, 0x7F, each C1 control (U+0080-U+009F,
// which terminals obey as ESC sequences) and each byte that is not part of
// well-formed UTF-8 (truncated or overlong sequences, surrogates, past
// U+10FFFF) written as \xNN; well-formed letters stay as they are.
std::string escaped(std::string_view bytes);
// The same up to the terminating zero of a C string, as "%s" would print it;
// null gives an empty text.
std::string escaped(const char* text);

}  // namespace outsidetext
