// The argument helpers kvmasm and wasm2kvm share: the default output name made
// from the input's, and numbers read within a range.
#include <gtest/gtest.h>

#include <cstdint>

#include "tool_args.h"

namespace {

TEST(ToolArgs, DefaultOutputNameReplacesOnlyTheFileNamesExtension) {
  struct case_t {
    const char* input;
    const char* output;
  };
  const case_t cases[] = {
      {"mod.wasm", "mod.kvm"},
      {"mod", "mod.kvm"},
      {"dir.d/mod", "dir.d/mod.kvm"},  // a dot in a directory name is not an extension
      {"a/b.c/m.wasm", "a/b.c/m.kvm"},
      {"a/b.c/m", "a/b.c/m.kvm"},
      {"lib.v2.wasm", "lib.v2.kvm"},  // only the last extension goes
      {"./mod.asm", "./mod.kvm"},
      {"../mod", "../mod.kvm"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ToolArgs_DefaultOutputName(c.input, ".kvm"), c.output);
  }
}

TEST(ToolArgs, NumbersAreWholeAndWithinTheirRange) {
  struct case_t {
    const char* text;
    bool ok;
    int64_t value;
  };
  const case_t cases[] = {
      {"65536", true, 65536},
      {"0x10", true, 16},
      {"010", true, 8},
      {"0", true, 0},
      {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0},  // one past the range
      {"-1", false, 0},
      {"", false, 0},
      {"12k", false, 0},
      {"0x", false, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ToolArgs_ParseNumber("tool", c.text, 0, INT32_MAX, &value), c.ok);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, c.ok ? c.value : -7) << "a refused number leaves the result alone";
    EXPECT_EQ(printed, c.ok ? std::string() : "tool: bad number '" + std::string(c.text) + "'\n");
  }
}

}  // namespace
