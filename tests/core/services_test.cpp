// Tests of the small core services: wildcard and path filters, substring search,
// byte escapes at every buffer size, the bit test, random bytes and the
// calendar time.
#include "core/services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

namespace {

// Runs the text and byte helpers over tables of inputs and compares the results with exact
// expected values; a trace names the row that fails. The two buffer tests repeat one text at sizes
// from 0 upward in an array filled with kSentinel, which shows both where the output stops and
// whether a byte past the given size was touched. Random bytes and the clock have no fixed answer,
// so they are checked against a second call and the C library.
struct wildcardCase_t {
  const char* filter;
  const char* name;
  bool caseSensitive;
  bool matches;
};

// Each row gives filter, name, case-sensitive flag and expected result. A run after a star is
// sought behind the previous match: in "*a*b" against "xxaxxb" the a is found at index 2 and the b
// at 5, but "*b*a" fails on "ab" because nothing follows the b. A '-' with no character after it
// in a set stands for itself, so "[a-]" matches "-" but not "b".
const wildcardCase_t kWildcards[] = {
    // Stars: the run after a star is found from the current position.
    {"*.pk3", "pak0.pk3", false, true},
    {"*.pk3", "PAK0.PK3", false, true},
    {"*.pk3", "PAK0.PK3", true, false},
    {"*.pk3", "pak0.txt", false, false},
    {"*a*b", "xxaxxb", true, true},
    {"*b*a", "ab", true, false},
    {"*ab*cd", "zabxxcd", true, true},
    {"**", "abc", true, true},
    {"*", "", true, true},
    {"a*", "a", true, true},
    {"*x*", "abc", true, false},
    {"*?", "", true, false},
    {"*?", "x", true, true},
    // A run ends only at '*', '?' or the end: a '[' after a star is literal.
    {"*[ab]", "x[ab]", true, true},
    {"*[ab]", "xa", true, false},
    // Folders.
    {"maps/*", "maps/k3dm1.bsp", false, true},
    {"maps/*", "maps/", false, true},
    {"maps/*", "mapsx/k3dm1.bsp", false, false},
    // Prefix behaviour: a used-up filter matches whatever remains.
    {"ab", "abc", false, true},
    {"*.pk3", "pak0.pk3.bak", false, true},
    {"ab", "a", false, false},
    {"abc", "ab", false, false},
    {"", "anything", true, true},
    {"", "", true, true},
    // '?' takes exactly one character, and there must be one.
    {"a?c", "abc", true, true},
    {"a?c", "ac", true, false},
    {"ab?", "ab", true, false},
    {"?", "", true, false},
    // Sets and ranges.
    {"[a-c]x", "bx", false, true},
    {"[a-c]x", "Bx", false, true},
    {"[a-c]x", "Bx", true, false},
    {"[a-c]x", "dx", false, false},
    {"[A-C]", "b", false, true},
    {"[abc]", "c", true, true},
    {"[abc]", "d", true, false},
    {"[xa-cz]", "z", true, true},
    {"[xa-cz]", "y", true, false},
    {"[[a]", "a", true, true},
    {"[a-]", "-", true, true},
    {"[a-]", "b", true, false},
    {"[a-c]", "", true, false},
    // "]]" inside a set is the character ']'.
    {"[]]]", "]", true, true},
    {"[a]]]x", "]x", true, true},
    {"[a]]]x", "ax", true, true},
    {"[a]]]x", "bx", true, false},
    // A set without its closing ']' matches nothing.
    {"[ab", "a", true, false},
    {"[a]]", "a", true, false},
    {"[a", "", true, false},
    {"[", "a", true, false},
    // Only ASCII letters fold.
    {"A*", "abc", false, true},
    {"\xe9", "\xc9", false, false},
    {"_", "_", false, true},
};

TEST(ComMatchWildcard, TableOfFilters) {
  for (const wildcardCase_t& c : kWildcards) {
    SCOPED_TRACE(testing::Message() << "filter \"" << c.filter << "\" name \"" << c.name << "\" "
                                    << (c.caseSensitive ? "case-sensitive" : "case-folded"));
    EXPECT_EQ(Com_MatchWildcard(c.filter, c.name, c.caseSensitive), c.matches);
  }
}

TEST(ComMatchWildcard, NullTextsDoNotMatch) {
  EXPECT_FALSE(Com_MatchWildcard(nullptr, "a", true));
  EXPECT_FALSE(Com_MatchWildcard("a", nullptr, true));
  EXPECT_FALSE(Com_MatchPathWildcard(nullptr, "a", true));
  EXPECT_FALSE(Com_MatchPathWildcard("a", nullptr, true));
}

TEST(ComMatchPathWildcard, SeparatorsAreUnifiedAndTextsCut) {
  EXPECT_TRUE(Com_MatchPathWildcard("maps\\*.bsp", "maps/x.bsp", false));
  EXPECT_TRUE(Com_MatchPathWildcard("maps/*.bsp", "MAPS\\x.BSP", false));
  EXPECT_TRUE(Com_MatchPathWildcard("maps:*", "maps/a", true));
  EXPECT_FALSE(Com_MatchWildcard("maps\\*.bsp", "maps/x.bsp", false));
  EXPECT_FALSE(Com_MatchPathWildcard("maps\\*.bsp", "models/x.bsp", false));

  // Both texts are cut to 63 characters, so a difference after that is not seen.
  const std::string common(63, 'a');
  const std::string filter = common + "b";
  const std::string name = common + "c";
  EXPECT_TRUE(Com_MatchPathWildcard(filter.c_str(), name.c_str(), true));
  // The uncut texts differ at index 63, which only the plain match reaches.
  EXPECT_FALSE(Com_MatchWildcard(filter.c_str(), name.c_str(), true));
  const std::string shorter(62, 'a');
  // With 62 common characters the difference is at index 62, the last one kept, and is seen.
  EXPECT_FALSE(Com_MatchPathWildcard((shorter + "b").c_str(), (shorter + "c").c_str(), true));
}

TEST(ComFindSubstring, FirstOccurrence) {
  struct findCase_t {
    const char* text;
    const char* part;
    bool caseSensitive;
    int offset;  // -1: not found
  };
  const findCase_t cases[] = {
      {"abcabc", "cab", true, 2}, {"ABC", "b", false, 1}, {"ABC", "b", true, -1}, {"abc", "", true, 0},
      {"", "", true, 0},          {"ab", "abc", true, -1}, {"abc", "abc", true, 0}, {"xaXa", "XA", false, 0},
      {"ab", "b", true, 1},       {"", "a", false, -1},
  };
  for (const findCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.part);
    const char* found = Com_FindSubstring(c.text, c.part, c.caseSensitive);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Pointers are compared, not texts: the result must point into the text passed in.
      EXPECT_EQ(found, c.text + c.offset);
    }
  }
  EXPECT_EQ(Com_FindSubstring(nullptr, "a", true), nullptr);
  EXPECT_EQ(Com_FindSubstring("a", nullptr, true), nullptr);
}

// ---- Byte escapes ----------------------------------------------------------------

constexpr char kSentinel = '#';

TEST(ComEscapeBytes, ControlBytesAndBlanksBecomeHexEscapes) {
  char out[32];
  // A blank is byte 0x20 and becomes five characters. The limit lies between 32, which is escaped,
  // and 33, the '!' below, which stays.
  EXPECT_EQ(Com_EscapeBytes(out, sizeof(out), "a b"), 1);
  EXPECT_STREQ(out, "a\\0x20b");
  EXPECT_EQ(Com_EscapeBytes(out, sizeof(out), "\t\n\x1f!"), 1);
  EXPECT_STREQ(out, "\\0x09\\0x0a\\0x1f!");
  EXPECT_EQ(Com_EscapeBytes(out, sizeof(out), ""), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Com_EscapeBytes(nullptr, 8, "a"), 0);
  EXPECT_EQ(Com_EscapeBytes(out, 8, nullptr), 0);
}

TEST(ComEscapeBytes, EveryBufferSizeStopsBeforeAPieceThatDoesNotFit) {
  // "ab c": 'a' and 'b' need two bytes of room each, the escape six, 'c' two.
  const char* expected[] = {
      nullptr,  // size 0: untouched
      "", "", "a", "ab", "ab", "ab", "ab", "ab", "ab\\0x20", "ab\\0x20c", "ab\\0x20c", "ab\\0x20c",
  };
  // The size is the index into expected. At size 9 one byte is kept for the terminator and 8 are
  // left; a and b take one each, leaving the 6 the escape asks for. Its five characters leave 1,
  // too little for c, which appears at size 10. Cutting is no failure: the result stays 1.
  for (int32_t size = 0; size < static_cast<int32_t>(std::size(expected)); size++) {
    SCOPED_TRACE(size);
    char out[32];
    std::memset(out, kSentinel, sizeof(out));
    EXPECT_EQ(Com_EscapeBytes(out, size, "ab c"), 1);
    if (!expected[size]) {
      EXPECT_EQ(out[0], kSentinel);
      continue;
    }
    EXPECT_STREQ(out, expected[size]);
    for (int32_t i = size; i < static_cast<int32_t>(sizeof(out)); i++) {
      ASSERT_EQ(out[i], kSentinel) << "wrote byte " << i;
    }
  }
}

TEST(ComUnescapeBytes, HexEscapesBecomeBytesAndOtherBackslashesStay) {
  struct unescape_t {
    const char* input;
    const char* output;
  };
  // An escape is a backslash, 0, a lower-case x and two hex digits; other text is copied
  // unchanged. Backslashes do not escape each other: in the row with two of them before 0x41 the
  // first stays and the second starts an escape, giving a backslash and A.
  const unescape_t cases[] = {
      {"a\\0x20b", "a b"},
      {"\\0x41\\0x7e", "A~"},
      {"\\0x4", "\\0x4"},      // cut short by the end of the text
      {"\\0x", "\\0x"},
      {"\\", "\\"},
      {"\\0X41", "\\0X41"},    // upper-case X is no number
      {"\\0x4g", "\\0x4g"},
      {"\\\\0x41", "\\A"},
      {"\\1x41", "\\1x41"},
      {"plain", "plain"},
  };
  for (const unescape_t& c : cases) {
    SCOPED_TRACE(c.input);
    char out[32];
    EXPECT_EQ(Com_UnescapeBytes(out, sizeof(out), c.input), 1);
    EXPECT_STREQ(out, c.output);
  }
  // Any byte comes back, a 0 too (which ends the text early).
  char out[8];
  EXPECT_EQ(Com_UnescapeBytes(out, sizeof(out), "\\0x00abc"), 1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(Com_UnescapeBytes(nullptr, 8, "a"), 0);
  EXPECT_EQ(Com_UnescapeBytes(out, 8, nullptr), 0);
}

TEST(ComUnescapeBytes, EveryBufferSizeKeepsRoomForTheTerminator) {
  // Room is counted in bytes written, not read: the five-character escape needs one byte, so size
  // 3 already holds "xA". The last byte can be used too: size 4 takes all of "xAy" and its
  // terminator.
  const char* expected[] = {nullptr, "", "x", "xA", "xAy", "xAy", "xAy"};
  for (int32_t size = 0; size < static_cast<int32_t>(std::size(expected)); size++) {
    SCOPED_TRACE(size);
    char out[16];
    std::memset(out, kSentinel, sizeof(out));
    EXPECT_EQ(Com_UnescapeBytes(out, size, "x\\0x41y"), 1);
    if (!expected[size]) {
      EXPECT_EQ(out[0], kSentinel);
      continue;
    }
    EXPECT_STREQ(out, expected[size]);
    for (int32_t i = size; i < static_cast<int32_t>(sizeof(out)); i++) {
      ASSERT_EQ(out[i], kSentinel) << "wrote byte " << i;
    }
  }
}

TEST(ComEscapeBytes, EveryByteSurvivesTheRoundTrip) {
  // Every byte value but the backslash, which the escape leaves as it is.
  std::string text;
  for (int c = 1; c < 256; c++) {
    if (c != '\\') text.push_back(static_cast<char>(c));
  }
  // Of the 254 bytes, 32 are escaped to five characters each and 222 stay, 382 in all, so neither
  // direction is cut short by its buffer.
  char escaped[2048];
  ASSERT_EQ(Com_EscapeBytes(escaped, sizeof(escaped), text.c_str()), 1);
  // The cast keeps bytes from 128 up positive where char is signed; otherwise they would fail the
  // comparison.
  for (const char* p = escaped; *p; p++) {
    ASSERT_GT(static_cast<unsigned char>(*p), 32) << "blank or control byte left in the escaped text";
  }
  char back[512];
  ASSERT_EQ(Com_UnescapeBytes(back, sizeof(back), escaped), 1);
  EXPECT_EQ(std::string(back), text);
}

// ---- Bits, random bytes, time ----------------------------------------------------------

TEST(ComTestBitInArray, BitsByIndexAndAnyBitForNegative) {
  // Bits are counted from the lowest bit of the first byte: index 9 is byte 9 / 8 = 1, bit 9 % 8 =
  // 1, the one set by 0x02.
  const uint8_t bytes[2] = {0x01, 0x02};
  EXPECT_NE(Com_TestBitInArray(bytes, 2, 0), 0);
  EXPECT_EQ(Com_TestBitInArray(bytes, 2, 1), 0);
  EXPECT_EQ(Com_TestBitInArray(bytes, 2, 8), 0);
  EXPECT_NE(Com_TestBitInArray(bytes, 2, 9), 0);  // bit 1 of the second byte
  EXPECT_EQ(Com_TestBitInArray(bytes, 2, 16), 0);  // past the array
  // The length decides, not the memory: with one byte, index 9 is outside and reads as 0.
  EXPECT_EQ(Com_TestBitInArray(bytes, 1, 9), 0);
  EXPECT_EQ(Com_TestBitInArray(bytes, 2, INT32_MAX), 0);
  // A negative index asks whether some bit is set at all; INT32_MIN must work like -1.
  EXPECT_EQ(Com_TestBitInArray(bytes, 2, -1), 1);
  EXPECT_EQ(Com_TestBitInArray(bytes, 2, INT32_MIN), 1);
  const uint8_t zeros[8] = {};
  EXPECT_EQ(Com_TestBitInArray(zeros, 8, -1), 0);
  EXPECT_EQ(Com_TestBitInArray(bytes, 0, -1), 0);
  // Only the topmost bit of the eighth byte is set, so the any-bit search has to reach the end of
  // the array; by index it is 7 * 8 + 7 = 63.
  const uint8_t last[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(Com_TestBitInArray(last, 8, -1), 1);
  EXPECT_NE(Com_TestBitInArray(last, 8, 63), 0);
}

TEST(ComRandomBytes, FillsExactlyTheBytesAsked) {
  uint8_t first[80], second[80];
  // The same fill in both arrays makes the comparison fail if nothing is written, and marks the 16
  // bytes past the request.
  std::memset(first, 0xAA, sizeof(first));
  std::memset(second, 0xAA, sizeof(second));
  Com_RandomBytes(first, 64);
  Com_RandomBytes(second, 64);
  EXPECT_NE(std::memcmp(first, second, 64), 0);
  for (int i = 64; i < 80; i++) {
    EXPECT_EQ(first[i], 0xAA);
  }
  uint8_t untouched[4] = {1, 2, 3, 4};
  Com_RandomBytes(untouched, 0);
  Com_RandomBytes(untouched, -3);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[3], 4);
}

TEST(ComGetLocalTime, FillsTheRecordFromTheReturnedTime) {
  moduleTime_t record;
  // The fill makes a field that is not written stand out from the calendar values below.
  std::memset(&record, 0x55, sizeof(record));
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = Com_GetLocalTime(&record);
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
  // The calendar fields are worked out again from the returned time, not from a new clock read, so
  // a second passing in between cannot make them differ.
  const time_t asTime = static_cast<time_t>(now);
  struct tm local;
  ASSERT_NE(localtime_r(&asTime, &local), nullptr);
  EXPECT_EQ(record.seconds, local.tm_sec);
  EXPECT_EQ(record.minutes, local.tm_min);
  EXPECT_EQ(record.hours, local.tm_hour);
  EXPECT_EQ(record.dayOfMonth, local.tm_mday);
  // Month and year keep the C library's counting: months from 0, years from 1900.
  EXPECT_EQ(record.month, local.tm_mon);
  EXPECT_EQ(record.year, local.tm_year);
  EXPECT_EQ(record.dayOfWeek, local.tm_wday);
  EXPECT_EQ(record.dayOfYear, local.tm_yday);
  EXPECT_EQ(record.daylightSaving, local.tm_isdst);
  EXPECT_GE(Com_GetLocalTime(nullptr), now);
}

}  // namespace
