// Bounded copies, formatting, compares, colour codes and path helpers.
#include "core/kstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "support/engine_output.h"

namespace {

using corvane_test::PrintedBy;

// No text written to a guarded buffer in these tests contains this character, so a stray write
// always changes a guard byte.
constexpr char kGuard = '#';
constexpr int32_t kGuardBytes = 8;

// A destination of `size` bytes with guard bytes on both sides, so a test sees
// every byte written outside the given size.
struct guardedBuffer_t {
  // The destination itself also starts out as guard characters, so a missing terminator shows up
  // instead of being hidden by zeroed memory.
  explicit guardedBuffer_t(int32_t size) : size(size), bytes(size + 2 * kGuardBytes, kGuard) {}
  char* dest() { return bytes.data() + kGuardBytes; }
  bool guardsIntact() const {
    for (int32_t i = 0; i < kGuardBytes; ++i) {
      // With size 4 the guards are bytes 0 to 7 and 12 to 19, and the destination is 8 to 11.
      if (bytes[i] != kGuard || bytes[kGuardBytes + size + i] != kGuard) return false;
    }
    return true;
  }
  int32_t size;
  std::vector<char> bytes;
};


}  // namespace

// ---- K_strncpyz / K_strcat -------------------------------------------------

TEST(KStrncpyz, CutsTerminatesAndZeroFillsAtEverySize) {
  const std::string src = "0123456789";
  // The sizes run past both edges: the ten characters first fit whole at size 11, with the
  // terminator, and sizes 12 to 14 leave spare bytes.
  for (int32_t size = 1; size <= 14; ++size) {
    SCOPED_TRACE(size);
    guardedBuffer_t buffer(size);
    K_strncpyz(buffer.dest(), src.c_str(), size);
    const size_t kept = std::min<size_t>(src.size(), static_cast<size_t>(size) - 1);
    EXPECT_EQ(std::string(buffer.dest()), src.substr(0, kept));
    // The whole rest of the destination must be zero, not just one terminator: at size 14 that is
    // bytes 10 to 13.
    for (int32_t i = static_cast<int32_t>(kept); i < size; ++i) EXPECT_EQ(buffer.dest()[i], '\0') << i;
    EXPECT_TRUE(buffer.guardsIntact());
  }
}

TEST(KStrncpyz, FourBytesKeepThreeAndOneByteGivesEmpty) {
  char dest[4];
  K_strncpyz(dest, "abcdefghij", sizeof(dest));
  EXPECT_STREQ(dest, "abc");
  char one[1] = {'x'};
  K_strncpyz(one, "abcdefghij", 1);
  EXPECT_EQ(one[0], '\0');
}

TEST(KStrcat, AppendsWithinSizeAtEverySize) {
  const std::string head = "abc";
  const std::string tail = "defgh";
  // Size 4 is the smallest that holds "abc" with its terminator; anything less would count as
  // already overflowed. The joined text fits whole from size 9.
  for (int32_t size = 4; size <= 12; ++size) {
    SCOPED_TRACE(size);
    guardedBuffer_t buffer(size);
    std::memcpy(buffer.dest(), head.c_str(), head.size() + 1);
    K_strcat(buffer.dest(), size, tail.c_str());
    const std::string whole = head + tail;
    EXPECT_EQ(std::string(buffer.dest()), whole.substr(0, std::min<size_t>(whole.size(), size - 1)));
    // This holds for roomy sizes too: at size 12 the text ends at byte 8, and the last byte is
    // zero only because the unused rest is filled.
    EXPECT_EQ(buffer.dest()[size - 1], '\0');
    EXPECT_TRUE(buffer.guardsIntact());
  }
}

TEST(KStrcat, RoomForTwoAppendsTwo) {
  char dest[6] = "abc";
  // Six bytes less three characters and one terminator leave room for two.
  K_strcat(dest, sizeof(dest), "xyz");
  EXPECT_STREQ(dest, "abcxy");
}

TEST(KStrcat, FullBufferAppendsNothing) {
  char dest[4] = "abc";
  K_strcat(dest, sizeof(dest), "x");
  EXPECT_STREQ(dest, "abc");
}

TEST(KStrncpyzDeathTest, NullsAndSizeAreFatalInOrder) {
  // The fast style forks and runs the statement directly, without starting the test program again
  // for each death test.
  GTEST_FLAG_SET(death_test_style, "fast");
  char dest[4];
  // Each call puts one more argument right than the call before, so the messages show the order of
  // the checks: destination, source, then size.
  EXPECT_EXIT(K_strncpyz(nullptr, nullptr, 0), testing::ExitedWithCode(3), "K_strncpyz: NULL dest");
  EXPECT_EXIT(K_strncpyz(dest, nullptr, 0), testing::ExitedWithCode(3), "K_strncpyz: NULL src");
  EXPECT_EXIT(K_strncpyz(dest, "a", 0), testing::ExitedWithCode(3), "K_strncpyz: destsize < 1");
  EXPECT_EXIT(K_strncpyz(dest, "a", -5), testing::ExitedWithCode(3), "K_strncpyz: destsize < 1");
}

TEST(KStrcatDeathTest, AlreadyOverflowedAndNullsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Four characters and no terminator inside the four bytes: already overflowed.
  char full[8] = "abcd";
  // The array really has eight bytes and is terminated at index 4, so measuring it is well
  // defined. Only the size passed in claims four.
  EXPECT_EXIT(K_strcat(full, 4, "x"), testing::ExitedWithCode(3), "K_strcat: already overflowed");
  char dest[8] = "ab";
  // The message names K_strncpyz because K_strcat leaves the null source to it. Callers that match
  // on the text of fatal errors should expect that name.
  EXPECT_EXIT(K_strcat(dest, sizeof(dest), nullptr), testing::ExitedWithCode(3),
              "K_strncpyz: NULL src");
  EXPECT_EXIT(K_strcat(nullptr, 8, "x"), testing::ExitedWithCode(3), "K_strncpyz: NULL dest");
}

TEST(KCopyWithoutExtensionDeathTest, SizeBelowOneIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  char out[4];
  EXPECT_EXIT(K_CopyWithoutExtension("a.b", out, 0), testing::ExitedWithCode(3),
              "K_strncpyz: destsize < 1");
}

// ---- Com_sprintf / K_FormatTemp / K_ShortenText ----------------------------

TEST(ComSprintf, CutResultWarnsAndReturnsFullLength) {
  char dest[8];
  int32_t length = 0;
  // PrintedBy hands back the printed text, so the length has to leave the lambda through a
  // captured variable.
  const std::string printed = PrintedBy([&] { length = Com_sprintf(dest, sizeof(dest), "%s", "0123456789"); });
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(dest, "0123456");
  // The 11 bytes are the ten characters plus a terminator, whereas the returned length leaves the
  // terminator out.
  EXPECT_NE(printed.find("Com_sprintf: Output length 8 too short, require 11 bytes.\n"),
            std::string::npos)
      << printed;
}

TEST(ComSprintf, TerminatesAtEverySizeAndWarnsOnlyWhenCut) {
  const std::string full = "value=42!";
  for (int32_t size = 1; size <= 12; ++size) {
    SCOPED_TRACE(size);
    guardedBuffer_t buffer(size);
    int32_t length = 0;
    const std::string printed = PrintedBy([&] { length = Com_sprintf(buffer.dest(), size, "value=%d!", 42); });
    EXPECT_EQ(length, static_cast<int32_t>(full.size()));
    EXPECT_EQ(std::string(buffer.dest()), full.substr(0, std::min<size_t>(full.size(), size - 1)));
    EXPECT_TRUE(buffer.guardsIntact());
    // The full text has nine characters, so size 9 still cuts and warns, and size 10 is the first
    // to stay quiet.
    EXPECT_EQ(printed.find("too short") != std::string::npos, size <= static_cast<int32_t>(full.size()));
  }
}

TEST(ComSprintf, SizeBelowOneWritesNothing) {
  char dest[4] = {kGuard, kGuard, kGuard, kGuard};
  // The length is still worked out when there is nowhere to write, so 2 comes back and the
  // destination keeps its bytes.
  PrintedBy([&] { EXPECT_EQ(Com_sprintf(dest, 0, "%s", "ab"), 2); });
  EXPECT_EQ(dest[0], kGuard);
}

TEST(KFormatTemp, AlternatesTwoBuffers) {
  char* first = K_FormatTemp("one %d", 1);
  char* second = K_FormatTemp("two %d", 2);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "one 1");
  EXPECT_STREQ(second, "two 2");
  char* third = K_FormatTemp("three");
  // The third call takes the first buffer again, so a result lasts only until the second call
  // after it. Anything kept longer must be copied.
  EXPECT_EQ(third, first);
  EXPECT_STREQ(second, "two 2");
}

TEST(KFormatTemp, CutsSilentlyAt31999Characters) {
  const std::string big(40000, 'z');
  const char* result = nullptr;
  // Unlike Com_sprintf, a cut here prints nothing, so the caller gets no sign that text was lost.
  EXPECT_EQ(PrintedBy([&] { result = K_FormatTemp("%s", big.c_str()); }), "");
  EXPECT_EQ(std::strlen(result), 31999u);
}

TEST(KShortenText, KeepsShortTextsAndCutsLongOnesAroundTheMiddle) {
  std::string text63;
  for (int32_t i = 0; i < 63; ++i) text63 += static_cast<char>('A' + i % 26);
  const std::string text64 = text63 + "!";
  const std::string text200(200, 'q');
  struct shortenCase_t {
    std::string in;
    std::string expected;
  };
  // 63 characters pass unchanged and 64 is the first length to be cut. A cut text is the first 28
  // characters, five for " ... " and the last 29, which makes 62. For the 203-character text those
  // last 29 are 26 times q and then "end".
  const shortenCase_t cases[] = {
      {"", ""},
      {"short", "short"},
      {text63, text63},
      {text64, text64.substr(0, 28) + " ... " + text64.substr(64 - 29)},
      {text200 + "end", text200.substr(0, 28) + " ... " + (text200 + "end").substr(203 - 29)},
  };
  for (const shortenCase_t& c : cases) {
    SCOPED_TRACE(c.in);
    // K_ShortenText is not told a size, so its callers must supply 64 bytes. The guards check that
    // it stays within them.
    guardedBuffer_t buffer(64);
    K_ShortenText(buffer.dest(), c.in.c_str());
    EXPECT_EQ(std::string(buffer.dest()), c.expected);
    EXPECT_LE(std::strlen(buffer.dest()), 63u);
    EXPECT_TRUE(buffer.guardsIntact());
  }
}

// ---- Compares --------------------------------------------------------------

TEST(KCompare, NoCaseWholeTexts) {
  struct compareCase_t {
    const char* a;
    const char* b;
    int32_t expected;
  };
  // A null on either side gives -1, even when both are null, so two nulls do not compare equal and
  // swapping the arguments does not flip the sign. The limited compares below treat null
  // differently.
  const compareCase_t cases[] = {
      {"abc", "ABC", 0},   {"abc", "abd", -1},       {"abd", "ABC", 1},   {"ab", "abc", -1},
      {"abc", "ab", 1},    {"", "", 0},              {nullptr, "a", -1},  {"a", nullptr, -1},
      {nullptr, nullptr, -1},
      {"[", "a", 1},  // '[' sits between the cases: folding to upper puts 'a' below it
      {"\xe9", "a", 1},    // bytes compare unsigned
      {"\xc9", "\xe9", -1},  // and only ASCII letters fold
  };
  for (const compareCase_t& c : cases) {
    // Building a std::string from a null pointer is undefined, so nulls are replaced before the
    // trace is put together.
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(K_CompareNoCase(c.a, c.b), c.expected);
  }
}

TEST(KCompare, NoCaseLooksAtMost99999Characters) {
  std::string a(100001, 'x');
  std::string b = a;
  // Index 99999 is the 100000th character, just past the limit, so the texts count as equal. Index
  // 99998, changed next, is the last one compared.
  b[99999] = 'y';
  EXPECT_EQ(K_CompareNoCase(a.c_str(), b.c_str()), 0);
  b[99998] = 'y';
  EXPECT_EQ(K_CompareNoCase(a.c_str(), b.c_str()), -1);
}

TEST(KCompare, LimitedCompares) {
  struct compareNCase_t {
    const char* a;
    const char* b;
    int32_t n;
    int32_t noCase;
    int32_t withCase;
  };
  // A count of 0 compares nothing and gives 0, and a count beyond the text stops at the
  // terminator. Here two nulls are equal and a single null sorts below any text. With case, 'A'
  // (65) comes before 'a' (97), so "Abc" against "abc" is -1. Bytes count as unsigned: 0x80 is
  // above 0x7f.
  const compareNCase_t cases[] = {
      {"abcX", "ABCy", 3, 0, 1},  {"abc", "abd", 3, -1, -1},  {"abc", "abd", 2, 0, 0},
      {"ab", "abc", 5, -1, -1},   {"abc", "abc", 99, 0, 0},   {"Abc", "abc", 3, 0, -1},
      {"x", "y", 0, 0, 0},        {nullptr, nullptr, 3, 0, 0}, {nullptr, "a", 3, -1, -1},
      {"a", nullptr, 3, 1, 1},    {"\x80", "\x7f", 1, 1, 1},
  };
  for (const compareNCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)") + " n=" +
                 std::to_string(c.n));
    EXPECT_EQ(K_CompareNoCaseN(c.a, c.b, c.n), c.noCase);
    EXPECT_EQ(K_CompareN(c.a, c.b, c.n), c.withCase);
  }
}

TEST(KCase, ChangesOnlyAsciiLettersInPlace) {
  // A writable array is needed because both functions change the text in place and return the
  // pointer they were given.
  char text[] = "AbC1_z\xc9\xe9";
  EXPECT_EQ(K_ToLower(text), text);
  EXPECT_STREQ(text, "abc1_z\xc9\xe9");
  EXPECT_EQ(K_ToUpper(text), text);
  EXPECT_STREQ(text, "ABC1_Z\xc9\xe9");
  EXPECT_EQ(K_ToLower(nullptr), nullptr);
}

TEST(KFindNoCase, FindsFirstOccurrenceIgnoringCase) {
  struct findCase_t {
    const char* haystack;
    const char* needle;
    int32_t offset;  // -1: not found
  };
  // After a partial match the search has to resume one character past where that match began. In
  // "ababac" the try at 0 fails on its fourth character, and the real match starts at 2, inside
  // the part already compared. An empty needle matches at 0, even in empty text.
  const findCase_t cases[] = {
      {"Hello World", "WORLD", 6}, {"abc", "", 0},      {"", "", 0},       {"", "a", -1},
      {"aab", "ab", 1},            {"ababac", "ABAC", 2}, {"abc", "abcd", -1}, {"abcABC", "cA", 2},
      {"xyz", "q", -1},
  };
  for (const findCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
    const char* found = K_FindNoCase(c.haystack, c.needle);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, c.haystack + c.offset);
    }
  }
  EXPECT_EQ(K_FindNoCase(nullptr, "a"), nullptr);
}

TEST(KCountOccurrences, CountsCharacters) {
  EXPECT_EQ(K_CountOccurrences("a/b/c/", '/'), 3);
  EXPECT_EQ(K_CountOccurrences("abc", 'x'), 0);
  EXPECT_EQ(K_CountOccurrences(nullptr, 'x'), 0);
}

// ---- Character classes, colours --------------------------------------------

TEST(KCharacterClasses, AsciiOnly) {
  EXPECT_FALSE(K_IsPrintableAscii(31));
  EXPECT_TRUE(K_IsPrintableAscii(32));
  EXPECT_TRUE(K_IsPrintableAscii(126));
  EXPECT_FALSE(K_IsPrintableAscii(127));
  EXPECT_FALSE(K_IsPrintableAscii(200));
  EXPECT_TRUE(K_IsLowerLetter('a') && K_IsLowerLetter('z') && !K_IsLowerLetter('A'));
  EXPECT_TRUE(K_IsUpperLetter('A') && K_IsUpperLetter('Z') && !K_IsUpperLetter('a'));
  EXPECT_TRUE(K_IsAsciiLetter('q') && K_IsAsciiLetter('Q'));
  // '@' and '[' are the direct neighbours of 'A' and 'Z', so they catch a range that is off by
  // one.
  EXPECT_FALSE(K_IsAsciiLetter('@') || K_IsAsciiLetter('[') || K_IsAsciiLetter(0xe9));
}

TEST(KColors, EscapesLengthsAndStripping) {
  struct colorCase_t {
    const char* text;
    bool startsWithEscape;
    int32_t visibleLength;
    const char* stripped;
  };
  // An escape is '^' with an ASCII letter or digit after it; any other '^' is ordinary text. In
  // "^^1x" the first caret stays and "^1" goes, leaving "^x". The two functions differ on
  // unprintable bytes: the tab in "tab\there" counts towards the visible length of 8, but
  // stripping removes it and leaves seven characters.
  const colorCase_t cases[] = {
      {"^1red", true, 3, "red"},
      {"^aX^Zy", true, 2, "Xy"},
      {"plain", false, 5, "plain"},
      {"^", false, 1, "^"},
      {"a^", false, 2, "a^"},
      {"^^1x", false, 2, "^x"},
      {"^ x", false, 3, "^ x"},
      {"^!x", false, 3, "^!x"},
      {"tab\there", false, 8, "tabhere"},
      {"hi\xe9!", false, 4, "hi!"},
      {"", false, 0, ""},
  };
  for (const colorCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(K_IsColorEscape(c.text), c.startsWithEscape);
    EXPECT_EQ(K_VisibleLength(c.text), c.visibleLength);
    // Stripping shortens the text in place, so it works on a copy and the literal stays intact.
    std::string copy = c.text;
    EXPECT_EQ(K_StripColors(copy.data()), copy.data());
    EXPECT_STREQ(copy.c_str(), c.stripped);
  }
  EXPECT_FALSE(K_IsColorEscape(nullptr));
  EXPECT_EQ(K_VisibleLength(nullptr), 0);
}

// ---- Numbers and skipping --------------------------------------------------

TEST(KIsNumeric, WholeTextMustBeRead) {
  struct numericCase_t {
    const char* text;
    bool numeric;
  };
  // Blanks are accepted in front of the number but not behind it, and a sign or a dot alone is no
  // number.
  const numericCase_t cases[] = {
      {"1", true},  {"-1.5", true}, {"  +2e3", true}, {"1e-2", true}, {".5", true},
      {"", false},  {"1 ", false},  {"1x", false},    {"+", false},   {".", false},
      {"abc", false}, {" ", false}, {"1,5", false},
  };
  for (const numericCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(K_IsNumeric(c.text), c.numeric);
  }
  EXPECT_FALSE(K_IsNumeric(nullptr));
}

TEST(KHasNoFraction, WholeValuesInTheIntegerRange) {
  EXPECT_TRUE(K_HasNoFraction(0.0f));
  EXPECT_TRUE(K_HasNoFraction(-3.0f));
  EXPECT_TRUE(K_HasNoFraction(16777216.0f));
  // The lower limit is a float exactly and is accepted. INT_MAX is not one: the nearest float is
  // 2147483648, already out of range, which is why the upper limit itself is refused.
  EXPECT_TRUE(K_HasNoFraction(-2147483648.0f));
  EXPECT_FALSE(K_HasNoFraction(1.5f));
  EXPECT_FALSE(K_HasNoFraction(-0.25f));
  // Outside the 32-bit range the conversion has no meaning: never whole.
  EXPECT_FALSE(K_HasNoFraction(2147483648.0f));
  EXPECT_FALSE(K_HasNoFraction(1e20f));
  EXPECT_FALSE(K_HasNoFraction(std::nanf("")));
  EXPECT_FALSE(K_HasNoFraction(INFINITY));
}

TEST(KSkip, CharsInSet) {
  const char* text = "  \t-x y";
  // Skipping stops at the first character outside the set, here the x at index 4; the later space
  // is not looked at.
  EXPECT_EQ(K_SkipCharsIn(text, " \t-"), text + 4);
  EXPECT_EQ(K_SkipCharsIn(text, "q"), text);
  const char* all = "   ";
  // When every character is in the set the result is the terminator, not null.
  EXPECT_EQ(K_SkipCharsIn(all, " "), all + 3);
  EXPECT_EQ(K_SkipCharsIn(nullptr, " "), nullptr);
}

TEST(KSkip, Fields) {
  struct fieldCase_t {
    const char* text;
    int32_t n;
    int32_t offset;
  };
  // The offset is where field n starts, counting from 0, and a run of separators counts as one. A
  // leading separator puts an empty field 0 in front, and a trailing one opens an empty last
  // field: "a b " with n = 2 gives 4, the end of the text. With too few fields the start comes
  // back, the same result as for n of 0 or less.
  const fieldCase_t cases[] = {
      {"a b c", 1, 2},    {"a b c", 2, 4},   {"a   b c", 1, 4}, {"a b c", 3, 0},
      {"a b c", 0, 0},    {"a b c", -1, 0},  {" a b", 1, 1},     {"a b ", 2, 4},
      {"a,;b;c", 1, 3},   {"", 1, 0},
  };
  for (const fieldCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    // The one text with commas is split on both ',' and ';', which shows that a mixed run such as
    // ",;" also counts as one separator.
    const char* separators = std::strchr(c.text, ',') ? ",;" : " ";
    EXPECT_EQ(K_SkipFields(c.text, c.n, separators), c.text + c.offset);
  }
}

// ---- Paths -----------------------------------------------------------------

TEST(KPaths, TailAndExtension) {
  struct pathCase_t {
    const char* path;
    const char* tail;
    const char* extension;
    const char* withoutExtension;
  };
  // Only a dot after the last '/' starts an extension, and the last such dot counts, so
  // "file.tar.gz" gives "gz". A closing dot gives an empty extension but is still removed from
  // "name.". In ".hidden" everything after the dot is extension, which leaves an empty name.
  const pathCase_t cases[] = {
      {"maps/x.bsp", "x.bsp", "bsp", "maps/x"},
      {"a.dir/file", "file", "", "a.dir/file"},
      {"a.dir/file.tar.gz", "file.tar.gz", "gz", "a.dir/file.tar"},
      {"plain", "plain", "", "plain"},
      {"dir/", "", "", "dir/"},
      {"name.", "name.", "", "name"},
      {".hidden", ".hidden", "hidden", ""},
      {"", "", "", ""},
      {"a\\b.c", "a\\b.c", "c", "a\\b"},  // only '/' separates
  };
  for (const pathCase_t& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(K_PathTail(c.path), c.tail);
    EXPECT_STREQ(K_FileExtension(c.path), c.extension);
    char out[64];
    K_CopyWithoutExtension(c.path, out, sizeof(out));
    EXPECT_STREQ(out, c.withoutExtension);
    std::string inPlace = c.path;
    // Source and destination may be the same buffer, so the copy must not clear or overwrite text
    // it still has to read. The added 1 makes room for the terminator.
    K_CopyWithoutExtension(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()) + 1);
    EXPECT_STREQ(inPlace.c_str(), c.withoutExtension);
  }
}

TEST(KPaths, CopyWithoutExtensionCutsAtEverySize) {
  const std::string stem = "models/thing";
  for (int32_t size = 1; size <= 16; ++size) {
    SCOPED_TRACE(size);
    guardedBuffer_t buffer(size);
    K_CopyWithoutExtension("models/thing.md3", buffer.dest(), size);
    // The cut applies to the name without its extension: size 5 gives "mode", and from size 13 all
    // twelve characters fit.
    EXPECT_EQ(std::string(buffer.dest()), stem.substr(0, std::min<size_t>(stem.size(), size - 1)));
    EXPECT_TRUE(buffer.guardsIntact());
  }
}

TEST(KPaths, HasExtensionIgnoresCase) {
  EXPECT_TRUE(K_HasExtension("maps/X.BSP", ".bsp"));
  // The extension can be given with or without its dot.
  EXPECT_TRUE(K_HasExtension("a.pk3", "pk3"));
  EXPECT_TRUE(K_HasExtension(".cfg", ".cfg"));
  // The path is shorter than the extension here, so a compare from the end must not step back
  // before the start of the text.
  EXPECT_FALSE(K_HasExtension("cfg", ".cfg"));
  EXPECT_FALSE(K_HasExtension("a.cfgx", ".cfg"));
}

TEST(KPaths, AddDefaultExtensionOnlyWithoutOne) {
  struct defaultCase_t {
    const char* path;
    const char* expected;
  };
  // The dot in "configs.d" belongs to a directory and does not count, so the default is added. The
  // closing dot of "x." does count as an extension, though an empty one.
  const defaultCase_t cases[] = {
      {"autoexec", "autoexec.cfg"},
      {"server.txt", "server.txt"},
      {"configs.d/server", "configs.d/server.cfg"},
      {"x.", "x."},
  };
  for (const defaultCase_t& c : cases) {
    SCOPED_TRACE(c.path);
    char path[64];
    K_strncpyz(path, c.path, sizeof(path));
    K_AddDefaultExtension(path, sizeof(path), ".cfg");
    EXPECT_STREQ(path, c.expected);
  }
  char small[8] = "abcde";
  K_AddDefaultExtension(small, sizeof(small), ".cfg");
  // Nine characters would be needed and eight bytes hold seven, so the added extension is cut to
  // ".c" and the text stays terminated.
  EXPECT_STREQ(small, "abcde.c");
}
