// Info strings: lookup, pair walking, setting, replacing, removal and the limits.
#include "core/info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "support/engine_output.h"

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;
using corvane_test::SpacedClock;

namespace {

// The setters and removers of info strings get only a pointer and no size, so the array must have
// the full MAX_STRING_CHARS they work within. The "" initialiser zeroes the whole array, so a new
// object is an empty info string.
struct normalInfo_t {
  char text[MAX_STRING_CHARS] = "";
};
// The same for the Large and _Big functions, which work within BIG_INFO_STRING and are not told
// the size either.
struct bigInfo_t {
  char text[BIG_INFO_STRING] = "";
};

// A pair text of exactly `length` characters: "\k\vvvv...".
std::string pairOfLength(const char* key, size_t length) {
  // The head counts towards the length: key "k" and length 10 give "\k\" and seven 'v'. The length
  // must be at least that of the key plus 2, or the unsigned subtraction below wraps round.
  const std::string head = std::string("\\") + key + "\\";
  return head + std::string(length - head.size(), 'v');
}

TEST(InfoValueForKey, FindsTheFirstKeyIgnoringCase) {
  struct lookupCase_t {
    const char* info;
    const char* key;
    const char* value;
  };
  const lookupCase_t cases[] = {
      {"\\a\\1\\b\\2", "b", "2"},
      {"a\\1\\b\\2", "a", "1"},        // the leading backslash is optional
      {"\\Name\\bob", "name", "bob"},
      {"\\name\\first\\NAME\\second", "Name", "first"},
      {"\\a\\1\\b", "b", ""},          // a key without value part does not count
      {"\\a\\1\\b\\", "b", ""},
      {"\\a\\\\b\\2", "a", ""},
      {"\\\\empty\\c\\3", "", "empty"},  // two backslashes give an empty key
      {"\\a\\1", "c", ""},
      {"", "a", ""},
      {"\\ab\\1", "a", ""},
      {"\\a\\1", "ab", ""},
  };
  // A missing key, a key without a value and an empty value give the same "", so a caller cannot
  // tell them apart.
  for (const lookupCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.info) + " / " + c.key);
    EXPECT_STREQ(Info_ValueForKey(c.info, c.key), c.value);
  }
  EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
  EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");
}

// A result stays valid only until the second lookup after it. Two results can be compared in one
// expression, but a third lookup overwrites the first.
TEST(InfoValueForKey, AlternatesBetweenTwoResultBuffers) {
  const char* info = "\\a\\1\\b\\2\\c\\3";
  const char* first = Info_ValueForKey(info, "a");
  const char* second = Info_ValueForKey(info, "b");
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "2");
  const char* third = Info_ValueForKey(info, "c");
  // The pointers are compared, not the texts: `first` now reads "3", while `second` still holds
  // its own value.
  EXPECT_EQ(third, first);
  EXPECT_STREQ(second, "2");
}

TEST(InfoValueForKey, OversizeTextIsADropError) {
  const std::string limit = pairOfLength("k", BIG_INFO_STRING - 1);
  // The head "\k\" takes 3 of the BIG_INFO_STRING - 1 characters, so the value comes back whole
  // and not cut.
  EXPECT_EQ(std::strlen(Info_ValueForKey(limit.c_str(), "k")), BIG_INFO_STRING - 4u);
  const std::string over = limit + "v";
  // One character more makes BIG_INFO_STRING, which leaves no room for the terminator.
  EXPECT_EQ(DropTextOf([&] { Info_ValueForKey(over.c_str(), "k"); }),
            "Info_ValueForKey: oversize infostring");
}

TEST(InfoReadPair, WalksEveryPairWithinTheBufferSizes) {
  const char* info = "\\a\\1\\bb\\22\\\\empty\\c";
  const char* cursor = info;
  std::vector<std::string> seen;
  // Each call has to move the cursor forward until it rests on the terminator, or this loop would
  // not end.
  while (*cursor) {
    char key[8];
    char value[8];
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    seen.push_back(std::string(key) + "=" + value);
  }
  // The two backslashes after "22" start a pair with an empty key. The trailing "c" has no value
  // part and is still reported, with an empty value.
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "bb=22", "=empty", "c="}));

  cursor = "\\longkey\\longvalue\\x\\y";
  char key[4];
  char value[5];
  Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
  EXPECT_STREQ(key, "lon");
  EXPECT_STREQ(value, "long");
  // The cursor passes the whole key and value although the buffers kept only 3 and 4 characters.
  // Otherwise the cut-off rest would be read as the next pair.
  EXPECT_STREQ(cursor, "\\x\\y");
}

TEST(InfoSetValueForKey, PutsTheNewestPairFirst) {
  normalInfo_t info;
  Info_SetValueForKey(info.text, "name", "bob");
  EXPECT_STREQ(info.text, "\\name\\bob");
  Info_SetValueForKey(info.text, "rate", "25000");
  EXPECT_STREQ(info.text, "\\rate\\25000\\name\\bob");
  // Replacing removes the old pair and inserts a new one, so "name" moves ahead of "rate" and does
  // not keep its place.
  Info_SetValueForKey(info.text, "name", "alice");
  EXPECT_STREQ(info.text, "\\name\\alice\\rate\\25000");
  Info_SetValueForKey(info.text, "rate", "");  // an empty value removes the key
  EXPECT_STREQ(info.text, "\\name\\alice");
}

TEST(InfoSetValueForKey, BigStringAppendsAndKeepsEmptyValues) {
  bigInfo_t info;
  Info_SetValueForKeyLarge(info.text, "a", "1");
  Info_SetValueForKeyLarge(info.text, "b", "2");
  EXPECT_STREQ(info.text, "\\a\\1\\b\\2");
  // The replaced pair moves to the end here, where the normal setter puts it at the front.
  Info_SetValueForKeyLarge(info.text, "a", "3");
  EXPECT_STREQ(info.text, "\\b\\2\\a\\3");
  Info_SetValueForKeyLarge(info.text, "b", "");
  EXPECT_STREQ(info.text, "\\a\\3\\b\\");
  EXPECT_STREQ(Info_ValueForKey(info.text, "b"), "");
}

TEST(InfoSetValueForKey, RemovalMatchesKeysAsLookupDoes) {
  // A peer's "\Name\" must not survive the removal or replacement of "name", or
  // readers (which ignore case) would still find the peer's value.
  normalInfo_t info;
  // Written directly, because the setter would remove the first spelling when the second is set.
  std::strcpy(info.text, "\\Name\\peer\\rate\\1\\NAME\\again");
  Info_SetValueForKey(info.text, "name", "server");
  EXPECT_STREQ(info.text, "\\name\\server\\rate\\1");
  EXPECT_STREQ(Info_ValueForKey(info.text, "NAME"), "server");

  // Two matches side by side: a removal that stepped on after closing the gap would skip the
  // second one.
  std::strcpy(info.text, "\\IP\\1.2.3.4\\ip\\5.6.7.8\\x\\1");
  Info_RemoveKey(info.text, "ip");
  EXPECT_STREQ(info.text, "\\x\\1");

  bigInfo_t big;
  std::strcpy(big.text, "\\Ip\\peer\\x\\1");
  Info_SetValueForKeyLarge(big.text, "ip", "real");
  EXPECT_STREQ(big.text, "\\x\\1\\ip\\real");
  Info_RemoveKey_Big(big.text, "IP");
  EXPECT_STREQ(big.text, "\\x\\1");
}

TEST(InfoRemoveKey, RemovesWholePairsOnly) {
  struct removeCase_t {
    const char* before;
    const char* key;
    const char* after;
  };
  const removeCase_t cases[] = {
      {"\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
      {"\\a\\1\\b\\2", "a", "\\b\\2"},
      {"a\\1\\b\\2", "a", "\\b\\2"},  // first pair without its leading backslash
      {"\\a\\1\\b\\2", "b", "\\a\\1"},
      {"\\ab\\1\\b\\2", "a", "\\ab\\1\\b\\2"},
      {"\\a\\1\\b", "b", "\\a\\1\\b"},  // a trailing key without value is no pair
      {"\\a\\1", "a\\1", "\\a\\1"},     // a key holding a backslash is ignored
      {"\\\\e\\a\\1", "", "\\a\\1"},
  };
  // Both removal functions run on each row and must agree, since they differ only in the length
  // they accept.
  for (const removeCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " - " + c.key);
    normalInfo_t info;
    std::strcpy(info.text, c.before);
    Info_RemoveKey(info.text, c.key);
    EXPECT_STREQ(info.text, c.after);
    bigInfo_t big;
    std::strcpy(big.text, c.before);
    Info_RemoveKey_Big(big.text, c.key);
    EXPECT_STREQ(big.text, c.after);
  }
}

TEST(InfoSetValueForKey, RefusesSeparatorsQuotesAndSemicolons) {
  struct badCase_t {
    const char* key;
    const char* value;
    // The character the message must name. It matters where a row holds two forbidden ones.
    char named;
  };
  const badCase_t cases[] = {
      {"a\\b", "1", '\\'}, {"a", "1\\2", '\\'}, {"a;b", "1", ';'},
      {"a", "x;quit", ';'}, {"a\"", "1", '"'},  {"a", "\"", '"'},
      {"a;", "1\\", '\\'},  // the backslash is checked first
  };
  for (const badCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    normalInfo_t info;
    std::strcpy(info.text, "\\a\\old");
    const std::string expected = std::string("^3Can't use keys or values with a '") + c.named +
                                 "': " + c.key + " = " + c.value + "\n";
    EXPECT_EQ(PrintedBy([&] { Info_SetValueForKey(info.text, c.key, c.value); }), expected);
    // The old pair is still there, so the check comes before the removal of the old value.
    EXPECT_STREQ(info.text, "\\a\\old");
    bigInfo_t big;
    std::strcpy(big.text, "\\a\\old");
    EXPECT_EQ(PrintedBy([&] { Info_SetValueForKeyLarge(big.text, c.key, c.value); }), expected);
    EXPECT_STREQ(big.text, "\\a\\old");
  }
}

TEST(InfoSetValueForKey, FullStringLosesTheKeyWithAMessage) {
  normalInfo_t info;
  // 1017 characters of filler and the 4 of "\k\1" leave room for 2 more below the limit of 1023.
  const std::string filler = pairOfLength("f", 1017);
  std::strcpy(info.text, (filler + "\\k\\1").c_str());  // 1021 characters
  // "\k\1234" (7) would make 1024 - 3 (old pair) = 1021: too many.
  EXPECT_EQ(PrintedBy([&] { Info_SetValueForKey(info.text, "k", "1234"); }),
            "Info string length exceeded\n");
  EXPECT_EQ(std::string(info.text), filler);  // the old pair stays removed
  Info_SetValueForKey(info.text, "k", "123");  // 1017 + 6 = 1023 fits exactly
  EXPECT_EQ(std::strlen(info.text), 1023u);
  EXPECT_STREQ(Info_ValueForKey(info.text, "k"), "123");

  // A pair longer than the whole buffer is refused, never stored cut.
  normalInfo_t empty;
  EXPECT_EQ(PrintedBy([&] {
              Info_SetValueForKey(empty.text, "k", std::string(1100, 'x').c_str());
            }),
            "Info string length exceeded\n");
  EXPECT_STREQ(empty.text, "");

  bigInfo_t big;
  // The filler leaves 3 characters free. "\k\1" needs 4 and is refused, while "\k\" with its empty
  // value needs 3 and fits.
  const std::string bigFiller = pairOfLength("f", BIG_INFO_STRING - 4);
  std::strcpy(big.text, bigFiller.c_str());
  EXPECT_EQ(PrintedBy([&] { Info_SetValueForKeyLarge(big.text, "k", "1"); }),
            "BIG Info string length exceeded\n");
  EXPECT_EQ(std::string(big.text), bigFiller);
  Info_SetValueForKeyLarge(big.text, "k", "");
  EXPECT_EQ(std::strlen(big.text), BIG_INFO_STRING - 1u);
}

TEST(InfoSetValueForKey, OversizeTextsAreDropErrors) {
  // Static, so the lambdas below can use it without a capture. The longest text is BIG_INFO_STRING
  // characters plus the terminator, which fits the extra 2.
  static char text[BIG_INFO_STRING + 2];
  const std::string normalLimit = pairOfLength("a", MAX_STRING_CHARS - 1);
  std::strcpy(text, normalLimit.c_str());
  EXPECT_EQ(DropTextOf([] { Info_RemoveKey(text, "x"); }), "<no drop>");
  std::strcat(text, "v");
  EXPECT_EQ(DropTextOf([] { Info_RemoveKey(text, "x"); }), "Info_RemoveKey: oversize infostring");
  // The text names the setter and not Info_RemoveKey, so the setter tests the length itself before
  // it removes anything.
  EXPECT_EQ(DropTextOf([] { Info_SetValueForKey(text, "x", "1"); }),
            "Info_SetValueForKey: oversize infostring");
  // MAX_STRING_CHARS characters are too many for the normal functions but well within the limit of
  // the big ones.
  EXPECT_EQ(DropTextOf([] { Info_RemoveKey_Big(text, "x"); }), "<no drop>");

  const std::string bigLimit = pairOfLength("a", BIG_INFO_STRING - 1);
  std::strcpy(text, bigLimit.c_str());
  EXPECT_EQ(DropTextOf([] { Info_RemoveKey_Big(text, "x"); }), "<no drop>");
  std::strcat(text, "v");
  EXPECT_EQ(DropTextOf([] { Info_RemoveKey_Big(text, "x"); }),
            "Info_RemoveKey_Big: oversize infostring");
  // The large setter reports under the name of the normal one, so the two messages are equal.
  EXPECT_EQ(DropTextOf([] { Info_SetValueForKeyLarge(text, "x", "1"); }),
            "Info_SetValueForKey: oversize infostring");
}

// Backslashes pass, because a whole info string is checked here and not a single key or value.
TEST(InfoCheckString, RefusesQuotesAndSemicolons) {
  EXPECT_TRUE(Info_CheckString("\\name\\bob"));
  EXPECT_FALSE(Info_CheckString("\\name\\b;ob"));
  EXPECT_FALSE(Info_CheckString("\\name\\\"bob"));
}

}  // namespace
