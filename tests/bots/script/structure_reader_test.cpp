// The structure reader over hand-written records, and its writer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "fake_host.h"
#include "script_internal.h"

namespace {

using bot_test::BotLib;
using bot_test::printedText;
using bot_test::server;

// Reads brace-enclosed records into C structures and writes them back, guided by tables that give
// each field's name, offset and kind. point_t is nested in record_t, and pointDef and recordDef
// describe the two. The parse helper fills a record with a known pattern before reading, so tests
// can tell a stored value from an untouched one. The last test feeds the writer's output to the
// reader again.
struct point_t {
  float xyz[3];
};

// Holds a field of each kind the tables use. pad has no row in recordFields, so no script text can
// reach it.
struct record_t {
  char letter;
  uint8_t pad[3];
  int32_t count;
  int32_t amount;
  float weight;
  float chance;
  char name[FIELD_STRING_SIZE];
  float mins[3];
  point_t origin;
};

// A row gives name, offset, kind, array length, lower and upper bound, and the definition of a
// nested structure. The row with a null name ends the table, so it must stay last.
constexpr structField_t pointFields[] = {
    {"xyz", offsetof(point_t, xyz), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t pointDef = {sizeof(point_t), pointFields};

// The kind sets the range as well as the type: a plain FIELD_INT takes -32768 to 32767 although
// count has 32 bits, while FIELD_UNSIGNED lets amount hold 40000. The bounds 0 and 1 of chance
// apply because of FIELD_BOUNDED.
constexpr structField_t recordFields[] = {
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"count", offsetof(record_t, count), FIELD_INT, 0, 0, 0, nullptr},
    {"amount", offsetof(record_t, amount), FIELD_INT | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"weight", offsetof(record_t, weight), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"chance", offsetof(record_t, chance), FIELD_FLOAT | FIELD_BOUNDED, 0, 0, 1, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"mins", offsetof(record_t, mins), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"origin", offsetof(record_t, origin), FIELD_STRUCT, 0, 0, 0, &pointDef},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t recordDef = {sizeof(record_t), recordFields};

// Parses text into a record that starts as seven bytes of 0x11; the result.
int32_t parse(const std::string& text, record_t* record) {
  // The pattern covers the whole record, so an int that the text doesn't name reads 0x11111111.
  std::memset(record, 0x11, sizeof(*record));
  precompSource_t* source = Precomp_LoadMemory(text.data(), static_cast<int32_t>(text.size()), "items.c");
  const int32_t result = Struct_Parse(source, &recordDef, record);
  Precomp_Free(source);
  return result;
}

// Fields may come in another order than the table and may repeat. A float field takes an integer,
// and strings side by side join into one name.
TEST_F(BotLib, StructureReaderFillsEveryKindOfField) {
  record_t r;
  ASSERT_EQ(parse("{ letter 'q' count -300 amount 40000 weight 2 chance 0.5 name \"Heavy \" \"Armor\"\n"
                  "  mins { -15, -15.5, 7 } origin { xyz { 1, 2, 3 } } count 12 }",
                  &r),
            1)
      << printedText();
  EXPECT_EQ(r.letter, 'q');
  EXPECT_EQ(r.count, 12);  // the last value wins
  EXPECT_EQ(r.amount, 40000);
  EXPECT_FLOAT_EQ(r.weight, 2);
  EXPECT_FLOAT_EQ(r.chance, 0.5f);
  EXPECT_STREQ(r.name, "Heavy Armor");
  EXPECT_FLOAT_EQ(r.mins[1], -15.5f);
  EXPECT_FLOAT_EQ(r.origin.xyz[2], 3);
  EXPECT_EQ(printedText(), "");
}

// An array may be given fewer values than it holds, and a char may be given as a number, 65 for
// 'A'. A string too long for its field is cut, here to 79 characters and the terminator, and the
// parse still succeeds.
TEST_F(BotLib, StructureReaderKeepsWhatIsNotNamedAndShortArrays) {
  record_t r;
  ASSERT_EQ(parse("{ mins { 4 } letter 65 }", &r), 1);
  EXPECT_FLOAT_EQ(r.mins[0], 4);
  EXPECT_EQ(r.letter, 'A');
  EXPECT_EQ(r.count, 0x11111111);
  const std::string longName = "{ name \"" + std::string(100, 'n') + "\" }";
  ASSERT_EQ(parse(longName, &r), 1);
  EXPECT_EQ(std::string(r.name), std::string(79, 'n'));
}

// Each text must fail with exactly one message. A minus is a token of its own, so amount -1 is
// refused at the sign, before the number is looked at.
TEST_F(BotLib, StructureReaderRefusesBadValues) {
  struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"{ count 40000 }", "3:file items.c, line 1: value 40000 out of range [-32768, 32767]\n"},
      {"{ amount -1 }", "3:file items.c, line 1: expected unsigned value, found -\n"},
      {"{ letter 200 }", "3:file items.c, line 1: value 200 out of range [-128, 127]\n"},
      {"{ count 1.5 }", "3:file items.c, line 1: unexpected float\n"},
      {"{ chance 1.5 }", "3:file items.c, line 1: float out of range [0.000000, 1.000000]\n"},
      {"{ chance 2 }", "3:file items.c, line 1: value 2 out of range [0.000000, 1.000000]\n"},
      {"{ count + 1 }", "3:file items.c, line 1: unexpected punctuation +\n"},
      {"{ count x }", "3:file items.c, line 1: expected number, found x\n"},
      {"{ name x }", "3:file items.c, line 1: expected a string, found x\n"},
      {"{ mins { 1 2 } }", "3:file items.c, line 1: expected a comma, found 2\n"},
      {"{ colour 1 }", "3:file items.c, line 1: unknown structure field colour\n"},
      {"{ count 1", "3:file items.c, line 1: couldn't read expected token\n"},
      {"count 1 }", "3:file items.c, line 1: expected {, found count\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server().prints.clear();
    record_t r;
    EXPECT_EQ(parse(c.text, &r), 0);
    EXPECT_EQ(printedText(), c.printed);
  }
}

// The table claims 1000 ints in a record of 16 bytes. The text gives only one value, yet the field
// is refused for its declared extent.
TEST_F(BotLib, StructureReaderRefusesFieldsOutsideTheirRecord) {
  static constexpr structField_t wide[] = {
      {"big", 0, FIELD_INT | FIELD_ARRAY, 1000, 0, 0, nullptr},
      {nullptr, 0, 0, 0, 0, 0, nullptr},
  };
  constexpr structDef_t wideDef = {16, wide};
  int32_t data[4];
  precompSource_t* source = Precomp_LoadMemory("{ big { 1 } }", 13, "w.c");
  EXPECT_EQ(Struct_Parse(source, &wideDef, data), 0);
  EXPECT_EQ(printedText(), "3:file w.c, line 1: BUG: field big lies outside its structure\n");
  Precomp_Free(source);
}

TEST_F(BotLib, StructureWriterWritesWhatTheReaderReads) {
  record_t r;
  ASSERT_EQ(parse("{ letter 7 count 3 amount 4 weight 2.5 chance 1 name \"x\" mins { 1, 2, 3 } origin { xyz { 4, 5, 6 } } }",
                  &r),
            1);
  FILE* file = std::tmpfile();
  ASSERT_EQ(Struct_Write(file, &recordDef, &r), 1);
  // A stream that was written to must be repositioned before it can be read.
  std::rewind(file);
  char text[1024] = {};
  const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  // The char is written as a number, and floats without trailing zeros. Lines end in a carriage
  // return and a newline, and the nested structure is indented one tab further.
  EXPECT_EQ(std::string(text, length),
            "{\r\n\tletter\t7\r\n\tcount\t3\r\n\tamount\t4\r\n\tweight\t2.5\r\n\tchance\t1\r\n\tname\t\"x\"\r\n"
            "\tmins\t{1,2,3}\r\n\torigin\t\t{\r\n\t\txyz\t{4,5,6}\r\n\t}\r\n\r\n}\r\n");
  record_t back;
  ASSERT_EQ(parse(std::string(text, length), &back), 1) << printedText();
  EXPECT_FLOAT_EQ(back.origin.xyz[1], 5);
  EXPECT_FLOAT_EQ(back.weight, 2.5f);
}

}  // namespace
