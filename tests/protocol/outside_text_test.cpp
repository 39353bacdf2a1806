// Outside text made safe for a log line and a terminal: controls and bytes
// that are not UTF-8 become \xNN escapes, letters stay.
#include "protocol/outside_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

// ASCII controls, DEL and C1 controls become \xNN in two lowercase hex digits, even when validly
// encoded. So does each byte that starts no valid UTF-8 letter; overlong forms, surrogates and
// code points past U+10FFFF count as invalid. A sequence cut short escapes only its own bytes, and
// a whole letter after it is kept, as with \xe2 followed by é.
TEST(OutsideText, EscapesControlsAndBadUtf8AndKeepsLetters) {
    // Literals are split, as in "a\x7f" "b", so the letter after a hex escape is not read as part
    // of it. The s suffix on "a\0b"s keeps the zero byte inside the std::string.
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain text", "RTSP/1.0 200 OK", "RTSP/1.0 200 OK"},
        {"a backslash of the text itself", "a\\x1b", "a\\x1b"},
        {"ESC of a colour sequence", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"a window title: OSC ended by BEL", "\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
        {"DEL", "a\x7f" "b", "a\\x7fb"},
        {"CR LF inside the text", "Public: x\r\nCSeq: 2", "Public: x\\x0d\\x0aCSeq: 2"},
        {"TAB", "a\tb", "a\\x09b"},
        {"a zero byte", "a\0b"s, "a\\x00b"},
        {"letters of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xe6\x97\xa5",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xe6\x97\xa5"},
        {"no-break space (U+00A0), the first letter after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"C1 CSI as UTF-8 (U+009B)", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"C1 NEL (U+0085)", "a\xc2\x85" "b", "a\\xc2\\x85b"},
        {"a lone continuation byte", "a\x80" "b", "a\\x80b"},
        {"a byte that never occurs", "\xff\xfe", "\\xff\\xfe"},
        {"a lead byte at the end", "ab\xc3", "ab\\xc3"},
        {"a three-byte sequence cut short, then a letter", "\xe2\x82" "A", "\\xe2\\x82A"},
        {"a four-byte sequence cut off by the end", "\xf0\x9d\x84", "\\xf0\\x9d\\x84"},
        {"a cut sequence followed by a whole one", "\xe2\xc3\xa9", "\\xe2\xc3\xa9"},
        {"overlong '/' in two bytes", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong '/' in three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"overlong '/' in four bytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
        {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"empty", "", ""},
    };
    // Passing a string_view makes the whole std::string count, including any zero byte inside it.
    for (const Case& c : cases) EXPECT_EQ(outsidetext::escaped(std::string_view(c.in)), c.out) << c.what;

    // A C string is taken up to its zero, as "%s" prints it.
    const char reply[] = "RTSP/1.0\x1b[2J\0hidden";
    // The escape sequence before the zero is escaped, and the bytes after the zero do not appear
    // in the result.
    EXPECT_EQ(outsidetext::escaped(reply), "RTSP/1.0\\x1b[2J");
    // A null pointer is taken as no text and gives an empty result.
    EXPECT_EQ(outsidetext::escaped(static_cast<const char*>(nullptr)), "");
}
