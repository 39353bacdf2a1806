// Rules of the live view's controls, as plain values.
#include "protocol/view_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// The text is read like strtol in base 10. Leading blanks and one sign are taken, and reading
// stops at the first non-digit. No digits give 0, overflow clamps to INT_MAX or INT_MIN, and 0x10
// stops at the x.
TEST(ViewRules, PortIsTheLeadingNumberOfTheField) {
    const struct {
        const char* text;
        int port;
    } cases[] = {
        {"5445", 5445},  {"5445abc", 5445}, {"", 0},           {"abc", 0},      {"  80", 80},
        {"\t8080x", 8080}, {"+21", 21},     {"-5", -5},        {"12 34", 12},   {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN}, {"0x10", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(viewrules::leadingInt(c.text), c.port) << '"' << c.text << '"';
}

// A 260-byte field holds at most 259 bytes plus the terminator. A shorter copy also clears the old
// 'a' bytes past its 3-byte text.
TEST(ViewRules, FieldsAreCutTo259BytesAndTerminated) {
    char dst[260];
    std::memset(dst, 'x', sizeof dst);
    const std::string longText(400, 'a');
    viewrules::copyField(dst, sizeof dst, longText);
    EXPECT_EQ(std::strlen(dst), 259u);
    EXPECT_EQ(dst[259], '\0');

    viewrules::copyField(dst, sizeof dst, "h\xc3\xa9");  // UTF-8 bytes travel as they are
    EXPECT_STREQ(dst, "h\xc3\xa9");
    EXPECT_EQ(dst[5], '\0');  // the rest is cleared
}

TEST(ViewRules, ClockShowsTheLatestChannelTimeInUtc) {
    EXPECT_EQ(viewrules::formatClock(1704067200), "2024-01-01 00:00:00");
    EXPECT_EQ(viewrules::formatClock(951825599), "2000-02-29 11:59:59");
    // The largest of the 16 entries wins. The unlisted ones are zero, so negative times never beat
    // 0.
    const int32_t times[16] = {1704067200, 0, 1704067202, -5, 1704067201};
    EXPECT_EQ(viewrules::latestTime(times, 16), 1704067202);
    const int32_t negative[16] = {-1, -2};
    EXPECT_EQ(viewrules::latestTime(negative, 16), 0);
}

// A swap is needed for true with Site List, or for false with Remote Setup.
TEST(ViewRules, EntryFacesSwapOnlyWhenStateAndFaceDisagree) {
    EXPECT_TRUE(viewrules::entryFacesNeedSwap(true, "Site List"));
    EXPECT_FALSE(viewrules::entryFacesNeedSwap(true, "Remote Setup"));
    EXPECT_TRUE(viewrules::entryFacesNeedSwap(false, "Remote Setup"));
    EXPECT_FALSE(viewrules::entryFacesNeedSwap(false, "Site List"));
}

// Names match ignoring case but otherwise exactly. Device numbers below 200 give type 1, and 200
// gives type 2.
TEST(ViewRules, RemoteSetupGateAndDeviceType) {
    EXPECT_TRUE(viewrules::isAdministrator("ruvok", "ruvok"));
    EXPECT_TRUE(viewrules::isAdministrator("RuVoK", "ruvok"));
    EXPECT_FALSE(viewrules::isAdministrator("ruvok ", "ruvok"));
    EXPECT_FALSE(viewrules::isAdministrator("", "ruvok"));
    EXPECT_EQ(viewrules::remoteSetupDevType(199), 1);
    EXPECT_EQ(viewrules::remoteSetupDevType(200), 2);
    EXPECT_EQ(viewrules::remoteSetupDevType(0), 1);
}

}  // namespace
