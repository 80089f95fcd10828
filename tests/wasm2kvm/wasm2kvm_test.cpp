// The translator on WebAssembly written by hand (constructs clang seldom makes:
// block results, branch tables that carry values, 64-bit moves, dead code) and
// by clang (features it refuses): translations run as the WebAssembly would,
// traps stop the module, malformed or unsupported input is refused with a
// message naming the function, and the image has the promised layout.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/kbyteorder.h"
#include "wasm2kvm_fixture.h"

namespace {

using namespace w2ktest;
using bytes_t = std::vector<uint8_t>;

// ---- A small writer of WebAssembly binaries ----

constexpr uint8_t I32 = 0x7f, I64 = 0x7e, F32 = 0x7d, F64 = 0x7c;

void uleb(bytes_t& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
}

void sleb(bytes_t& out, int64_t v) {
  for (;;) {
    const uint8_t b = v & 0x7f;
    v >>= 7;
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      out.push_back(b);
      return;
    }
    out.push_back(b | 0x80);
  }
}

// Concatenates code pieces: raw bytes, and the helpers below.
bytes_t code(std::initializer_list<bytes_t> pieces) {
  bytes_t out;
  for (const bytes_t& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}
bytes_t i32c(int32_t v) {
  bytes_t out{0x41};
  sleb(out, v);
  return out;
}
bytes_t i64c(int64_t v) {
  bytes_t out{0x42};
  sleb(out, v);
  return out;
}
bytes_t f32c(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  return bytes_t{0x43, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                 static_cast<uint8_t>(bits >> 24)};
}
bytes_t op(uint8_t opcode, uint32_t immediate) {
  bytes_t out{opcode};
  uleb(out, immediate);
  return out;
}
bytes_t get(uint32_t local) { return op(0x20, local); }
bytes_t set(uint32_t local) { return op(0x21, local); }
bytes_t tee(uint32_t local) { return op(0x22, local); }
bytes_t mem(uint8_t opcode, uint32_t align, uint32_t offset) {
  bytes_t out{opcode};
  uleb(out, align);
  uleb(out, offset);
  return out;
}

struct function_t {
  std::string name;  // exported under this name unless empty
  bytes_t params, results;
  bytes_t locals;  // one type per local
  bytes_t body;    // without the final end
};

struct import_t {
  std::string name;
  bytes_t params, results;
};

struct module_t {
  std::vector<import_t> imports;
  std::vector<function_t> functions;
  int32_t memoryPages = 1;  // -1: no memory
  uint8_t memoryFlags = 0;
  std::vector<std::pair<uint8_t, int32_t>> globals;  // mutable i32 or f32 globals
  int32_t tableSize = -1;
  std::vector<uint32_t> elements;  // function indices from table index 1
  std::vector<std::pair<uint32_t, bytes_t>> data;
  std::vector<std::pair<uint8_t, bytes_t>> extraSections;  // written after the code section

  bytes_t build() const {
    bytes_t out{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
    auto section = [&](uint8_t id, const bytes_t& body) {
      out.push_back(id);
      uleb(out, body.size());
      out.insert(out.end(), body.begin(), body.end());
    };
    auto signature = [](bytes_t& s, const bytes_t& params, const bytes_t& results) {
      s.push_back(0x60);
      uleb(s, params.size());
      s.insert(s.end(), params.begin(), params.end());
      uleb(s, results.size());
      s.insert(s.end(), results.begin(), results.end());
    };
    bytes_t types;
    uleb(types, imports.size() + functions.size());
    for (const import_t& i : imports) signature(types, i.params, i.results);
    for (const function_t& f : functions) signature(types, f.params, f.results);
    section(1, types);
    if (!imports.empty()) {
      bytes_t s;
      uleb(s, imports.size());
      for (size_t k = 0; k < imports.size(); ++k) {
        uleb(s, 3);
        s.insert(s.end(), {'e', 'n', 'v'});
        uleb(s, imports[k].name.size());
        s.insert(s.end(), imports[k].name.begin(), imports[k].name.end());
        s.push_back(0);
        uleb(s, k);
      }
      section(2, s);
    }
    bytes_t funcs;
    uleb(funcs, functions.size());
    for (size_t k = 0; k < functions.size(); ++k) uleb(funcs, imports.size() + k);
    section(3, funcs);
    if (tableSize >= 0) {
      bytes_t s{1, 0x70, 0};
      uleb(s, static_cast<uint64_t>(tableSize));
      section(4, s);
    }
    if (memoryPages >= 0) {
      bytes_t s{1, memoryFlags};
      uleb(s, static_cast<uint64_t>(memoryPages));
      if (memoryFlags & 1) uleb(s, static_cast<uint64_t>(memoryPages));
      section(5, s);
    }
    if (!globals.empty()) {
      bytes_t s;
      uleb(s, globals.size());
      for (const auto& [type, init] : globals) {
        s.push_back(type);
        s.push_back(1);
        const bytes_t c = type == F32 ? f32c(static_cast<float>(init)) : i32c(init);
        s.insert(s.end(), c.begin(), c.end());
        s.push_back(0x0b);
      }
      section(6, s);
    }
    bytes_t exports;
    int32_t exported = 0;
    for (size_t k = 0; k < functions.size(); ++k) {
      if (functions[k].name.empty()) continue;
      ++exported;
      uleb(exports, functions[k].name.size());
      exports.insert(exports.end(), functions[k].name.begin(), functions[k].name.end());
      exports.push_back(0);
      uleb(exports, imports.size() + k);
    }
    bytes_t counted;
    uleb(counted, static_cast<uint64_t>(exported));
    counted.insert(counted.end(), exports.begin(), exports.end());
    section(7, counted);
    if (!elements.empty()) {
      bytes_t s{1, 0};
      const bytes_t offset = i32c(1);
      s.insert(s.end(), offset.begin(), offset.end());
      s.push_back(0x0b);
      uleb(s, elements.size());
      for (const uint32_t e : elements) uleb(s, e);
      section(9, s);
    }
    bytes_t bodies;
    uleb(bodies, functions.size());
    for (const function_t& f : functions) {
      bytes_t b;
      uleb(b, f.locals.size());
      for (const uint8_t t : f.locals) {
        b.push_back(1);
        b.push_back(t);
      }
      b.insert(b.end(), f.body.begin(), f.body.end());
      b.push_back(0x0b);
      uleb(bodies, b.size());
      bodies.insert(bodies.end(), b.begin(), b.end());
    }
    section(10, bodies);
    if (!data.empty()) {
      bytes_t s;
      uleb(s, data.size());
      for (const auto& [offset, contents] : data) {
        s.push_back(0);
        const bytes_t c = i32c(static_cast<int32_t>(offset));
        s.insert(s.end(), c.begin(), c.end());
        s.push_back(0x0b);
        uleb(s, contents.size());
        s.insert(s.end(), contents.begin(), contents.end());
      }
      section(11, s);
    }
    for (const auto& [id, body] : extraSections) section(id, body);
    return out;
  }
};

// A module with one exported function vmMain(i32 command, i32 x) -> i32.
module_t single(const bytes_t& body, bytes_t locals = {}) {
  module_t m;
  m.functions.push_back(function_t{"vmMain", {I32, I32}, {I32}, std::move(locals), body});
  return m;
}

wasm2kvmOptions_t hostOptions() {
  wasm2kvmOptions_t options;
  options.bigEndian = kBigEndianHost;
  options.syscalls["report"] = 7;
  options.syscalls["sqrtf"] = 10;
  return options;
}

wasm2kvmResult_t translate(const bytes_t& wasm, const wasm2kvmOptions_t& options = hostOptions()) {
  return Wasm2Kvm_Translate(wasm, options);
}

class Wasm2Kvm : public ModuleFixture {
 protected:
  // Translates m with `entry` as its entry and runs command 0 with each x,
  // interpreted and as compiled code, against expected(x).
  // The module translated for this host with `entry` as its entry point.
  static wasm2kvmResult_t translateEntry(const module_t& m, const std::string& entry) {
    wasm2kvmOptions_t options = hostOptions();
    options.entry = entry;
    return translate(m.build(), options);
  }

  void expectRuns(const module_t& m, const std::string& entry, std::initializer_list<int32_t> xs,
                  const std::function<int32_t(int32_t)>& expected) {
    wasm2kvmOptions_t options = hostOptions();
    options.entry = entry;
    expectRunsWith(options, m, xs, expected);
  }

  void expectRunsWith(const wasm2kvmOptions_t& options, const module_t& m, std::initializer_list<int32_t> xs,
                      const std::function<int32_t(int32_t)>& expected) {
    const std::string& entry = options.entry;
    const wasm2kvmResult_t result = translate(m.build(), options);
    ASSERT_TRUE(result.ok) << result.error;
    for (const vmKind_t kind : {VMKIND_INTERPRETED, VMKIND_COMPILED}) {
      vm_t* vm = loadModule("hand", result.module, kind);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(vm->isCompiled, kind == VMKIND_COMPILED && kHostRunsCompiledCode ? 1 : 0);
      for (const int32_t x : xs) {
        SCOPED_TRACE(entry + " x=" + std::to_string(x) + (kind == VMKIND_INTERPRETED ? " interpreted" : " compiled"));
        int32_t value = 0;
        EXPECT_EQ(DropTextOf([&] { value = VM_Call(vm, 0, x); }), "<no drop>");
        EXPECT_EQ(value, expected(x));
      }
      reset();
    }
  }
};

// Exported functions (i32 command, i32 x) -> i32, one construct each.
module_t constructs() {
  module_t m;
  m.globals.push_back({I32, 40});
  // Function 0: x * x, called by acrossBlocks.
  m.functions.push_back(function_t{"", {I32}, {I32}, {}, code({get(0), get(0), {0x6c}})});
  auto add = [&](const char* name, bytes_t body, bytes_t locals = {}) {
    m.functions.push_back(function_t{name, {I32, I32}, {I32}, std::move(locals), std::move(body)});
  };
  // A block's result through br_if: x > 10 ? x : 77.
  add("blockResult", code({{0x02, I32}, get(1), get(1), i32c(10), {0x4a, 0x0d, 0x00, 0x1a}, i32c(77), {0x0b}}));
  // if/else with a result: |x|.
  add("ifElse", code({get(1), i32c(0), {0x48, 0x04, I32}, i32c(0), get(1), {0x6b, 0x05}, get(1), {0x0b}}));
  // A loop with a result: 1 + 2 + ... + x for x > 0.
  add("loopResult",
      code({i32c(0),
            set(2),
            {0x03, I32},
            get(2),
            get(1),
            {0x6a},
            set(2),
            get(1),
            i32c(1),
            {0x6b},
            tee(1),
            {0x0d, 0x00},
            get(2),
            {0x0b}}),
      {I32});
  // A branch table that carries a value out of three blocks.
  add("tableValue", code({{0x02, I32, 0x02, I32, 0x02, I32},
                          i32c(100),
                          get(1),
                          {0x0e, 0x02, 0x00, 0x01, 0x02, 0x0b},
                          i32c(1),
                          {0x6a, 0x0b},
                          i32c(10),
                          {0x6a, 0x0b}}));
  // A branch table with a value for the function's label (a return).
  add("tableReturn", code({{0x02, I32}, i32c(5), get(1), {0x0e, 0x01, 0x01, 0x00, 0x0b}, i32c(4), {0x6a}}));
  // A branch table into a loop: count up to x.
  add("tableLoop",
      code({i32c(0),
            set(2),
            {0x02, 0x40, 0x03, 0x40},
            get(2),
            i32c(1),
            {0x6a},
            set(2),
            get(2),
            get(1),
            {0x48, 0x0e, 0x01, 0x01, 0x00, 0x0b, 0x0b},
            get(2)}),
      {I32});
  // Values that live on across a block and a call: x + (x + x * x) + 3x.
  add("acrossBlocks", code({get(1),
                            {0x02, 0x40, 0x01, 0x0b},
                            get(1),
                            get(1),
                            op(0x10, 0),
                            {0x6a},
                            get(1),
                            i32c(3),
                            {0x6c, 0x6a, 0x6a}}));
  // Returns from nested blocks; dead code after them is checked but not emitted.
  add("nestedReturn", code({{0x02, 0x40, 0x02, 0x40},
                            get(1),
                            {0x0d, 0x00},
                            i32c(5),
                            {0x0f, 0x6a, 0x1a, 0x0b},
                            i32c(9),
                            get(1),
                            {0x6a, 0x0f, 0x0b, 0x00}}));
  // Fourteen values on the stack at once: more than the operand stack keeps.
  {
    bytes_t body;
    for (int32_t k = 0; k < 14; ++k) body = code({body, get(1), i32c(k), {0x6a}});
    for (int32_t k = 0; k < 13; ++k) body = code({body, {0x6a}});
    add("deepStack", body);
  }
  // A 64-bit block result through br_if, then both of its words.
  add("block64", code({{0x02, I64}, i64c(0x1122334455667788LL), get(1), {0x0d, 0x00, 0x1a}, i64c(0x99), {0x0b},
                       tee(2), i64c(32), {0x88, 0xa7}, get(2), {0xa7, 0x6a}}),
      {I64});
  // Selects of i64 and f32 values, and 64-bit moves and shifts.
  add("select64", code({i64c(0x100000005LL),
                        i64c(7),
                        get(1),
                        {0x1b},
                        i64c(32),
                        {0x88, 0xa7},
                        i64c(0x200000000LL),
                        i64c(3),
                        get(1),
                        {0x1b, 0xa7, 0x6a}}));
  add("selectFloat", code({f32c(2.5f), f32c(-4.0f), get(1), {0x1b, 0xa8}}));
  // 64-bit equality and bit operations: (x as i64 << 33 | 1) ^ ... on both words.
  add("i64Words",
      code({get(1),
            {0xac},
            i64c(33),
            {0x86},
            i64c(1),
            {0x84},
            tee(2),
            get(2),
            {0x51},
            get(2),
            i64c(3),
            {0x83},
            i64c(3),
            {0x52, 0x6a},
            get(2),
            i64c(29),
            {0x87, 0xa7, 0x6a}}),
      {I64});
  // Memory: stores and loads of every width with offsets and sign extension.
  add("memoryWidths", code({i32c(64),        get(1), mem(0x3a, 0, 3), i32c(64),        get(1),          mem(0x3b, 1, 6),
                            i32c(64),        get(1), mem(0x36, 2, 8), i32c(64),        mem(0x2c, 0, 3), i32c(64),
                            mem(0x2d, 0, 3), {0x6a}, i32c(64),        mem(0x2e, 1, 6), {0x6a},          i32c(64),
                            mem(0x2f, 1, 6), {0x6a}, i32c(64),        mem(0x28, 2, 8), {0x6a}}));
  // Unaligned words and a 64-bit value stored and loaded back.
  add("memoryUnaligned", code({get(1),
                               get(1),
                               mem(0x36, 0, 101),
                               get(1),
                               i64c(0x0123456789abcdefLL),
                               mem(0x37, 3, 208),
                               get(1),
                               mem(0x28, 0, 101),
                               get(1),
                               mem(0x29, 3, 208),
                               i64c(8),
                               {0x88, 0xa7, 0x6a},
                               get(1),
                               mem(0x2d, 0, 212),
                               {0x6a}}));
  // Globals: a mutable counter, and memory.size.
  add("globals", code({{0x23, 0x00}, get(1), {0x6a, 0x24, 0x00, 0x23, 0x00}, {0x3f, 0x00}, i32c(1000), {0x6c, 0x6a}}));
  // Rotations and bit counts.
  add("bitCounts", code({get(1),
                         i32c(7),
                         {0x77},
                         get(1),
                         i32c(3),
                         {0x78, 0x73},
                         get(1),
                         {0x67, 0x6a},
                         get(1),
                         {0x68, 0x6a},
                         get(1),
                         {0x69, 0x6a}}));
  // Unsigned conversions, there and back.
  add("unsigned", code({get(1), {0xb3}, f32c(0.5f), {0x94, 0xa9}, get(1), {0xb3, 0xfc, 0x01, 0x6a}}));
  // What C leaves undefined in 64 bits gives what the word instructions give: a
  // divisor of 0 gives 0, INT64_MIN / -1 gives INT64_MIN, float conversions out
  // of range saturate (the trapping form too) and NaN gives 0.
  add("wideUndefined", code({get(1),
                             {0xac},
                             i64c(0),
                             {0x7f, 0xa7},
                             get(1),
                             {0xac},
                             i64c(0),
                             {0x82, 0xa7, 0x6a},
                             get(1),
                             {0xb2},
                             f32c(1e19f),
                             {0x94, 0xae},
                             i64c(32),
                             {0x88, 0xa7, 0x6a},
                             i64c(INT64_MIN),
                             i64c(-1),
                             {0x7f},
                             i64c(32),
                             {0x88, 0xa7, 0x6a},
                             f32c(std::numeric_limits<float>::quiet_NaN()),
                             {0xfc, 0x05, 0xa7, 0x6a},
                             get(1),
                             {0xb2},
                             f32c(-3e19f),
                             {0x94, 0xfc, 0x05},
                             i64c(33),
                             {0x88, 0xa7, 0x6a}}));
  // Comparisons as values, negated and selected.
  add("comparisons", code({get(1),
                           i32c(3),
                           {0x48, 0x45},
                           get(1),
                           i32c(-3),
                           {0x4b, 0x6a},
                           get(1),
                           {0xb2},
                           f32c(1.5f),
                           {0x5f, 0x45, 0x6a},
                           i32c(100),
                           i32c(200),
                           get(1),
                           i32c(0),
                           {0x4e, 0x1b, 0x6a}}));
  // A hundred locals and a parameter beyond the reach of one-byte frame offsets.
  {
    bytes_t body;
    for (uint32_t k = 0; k < 100; ++k) body = code({body, get(1), i32c(static_cast<int32_t>(k)), {0x6a}, set(2 + k)});
    body = code({body, get(2)});
    for (uint32_t k = 1; k < 100; ++k) body = code({body, get(2 + k), {0x6a}});
    body = code({body, set(1), get(1), get(101), {0x6a}});
    add("manyLocals", body, bytes_t(100, I32));
  }
  return m;
}

int32_t u(uint32_t v) { return static_cast<int32_t>(v); }

TEST_F(Wasm2Kvm, ConstructsRunAsWebAssemblyDefinesThem) {
  const module_t m = constructs();
  const auto xs = {0, 1, -1, 5, 11, 12, -100, 65537};
  expectRuns(m, "blockResult", xs, [](int32_t x) { return x > 10 ? x : 77; });
  expectRuns(m, "ifElse", xs, [](int32_t x) { return x < 0 ? -x : x; });
  expectRuns(m, "loopResult", {1, 2, 10, 100}, [](int32_t x) { return x * (x + 1) / 2; });
  expectRuns(m, "tableValue", {0, 1, 2, 3, -1}, [](int32_t x) { return x == 0 ? 111 : x == 1 ? 110 : 100; });
  expectRuns(m, "tableReturn", {0, 1, 2, 3}, [](int32_t x) { return x == 0 ? 5 : 9; });
  expectRuns(m, "tableLoop", {-5, 0, 1, 2, 50}, [](int32_t x) { return x > 1 ? x : 1; });
  expectRuns(m, "acrossBlocks", xs, [](int32_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return u(5u * v + v * v);
  });
  expectRuns(m, "manyLocals", xs, [](int32_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return u(100u * v + 4950u + v + 99u);
  });
  expectRuns(m, "nestedReturn", xs, [](int32_t x) { return x == 0 ? 5 : 9 + x; });
  expectRuns(m, "deepStack", xs, [](int32_t x) { return u(14u * static_cast<uint32_t>(x) + 91u); });
  expectRuns(m, "block64", {0, 1, -7}, [](int32_t x) { return x ? u(0x11223344u + 0x55667788u) : 0x99; });
  expectRuns(m, "select64", {0, 1, 7}, [](int32_t x) { return x ? 1 + 0 : 0 + 3; });
  expectRuns(m, "selectFloat", {0, 1}, [](int32_t x) { return x ? 2 : -4; });
  expectRuns(m, "i64Words", {0, 1, 3, -1, 0x40000000}, [](int32_t x) {
    const uint64_t v = (static_cast<uint64_t>(static_cast<int64_t>(x)) << 33) | 1u;
    const int32_t equal = 1;
    const int32_t notThree = (v & 3u) != 3u;
    const int32_t shifted = static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(v) >> 29));
    return u(static_cast<uint32_t>(equal) + static_cast<uint32_t>(notThree) + static_cast<uint32_t>(shifted));
  });
  expectRuns(m, "memoryWidths", {0, 1, -1, 0x1234abcd, 0x8081, 0x7f}, [](int32_t x) {
    const uint32_t ux = static_cast<uint32_t>(x);
    return u(static_cast<uint32_t>(static_cast<int8_t>(ux)) + (ux & 0xff) +
             static_cast<uint32_t>(static_cast<int16_t>(ux)) + (ux & 0xffff) + ux);
  });
  // The 64-bit access claims 8-byte alignment, so x keeps it true.
  expectRuns(m, "memoryUnaligned", {0, 8, 1000}, [](int32_t x) {
    // x at x + 101 (unaligned); 0x0123456789abcdef at x + 208; its byte 4 is 0x67.
    return u(static_cast<uint32_t>(x) + 0x6789abcdu + 0x67u);
  });
  expectRuns(m, "bitCounts", {1, 0, -1, 0x00f00000, 0x12345678}, [](int32_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    const uint32_t rotl = (v << 7) | (v >> 25), rotr = (v >> 3) | (v << 29);
    const uint32_t clz = v ? static_cast<uint32_t>(__builtin_clz(v)) : 32u;
    const uint32_t ctz = v ? static_cast<uint32_t>(__builtin_ctz(v)) : 32u;
    return u((rotl ^ rotr) + clz + ctz + static_cast<uint32_t>(__builtin_popcount(v)));
  });
  expectRuns(m, "unsigned", {0, 7, -1, -8, 0x7fffffff}, [](int32_t x) {
    const float f = static_cast<float>(static_cast<uint32_t>(x));
    // The saturating conversion gives all ones from 2^32 up.
    const uint32_t saturated = f >= 4294967296.0f ? 0xffffffffu : static_cast<uint32_t>(f);
    return u(static_cast<uint32_t>(f * 0.5f) + saturated);
  });
  expectRuns(m, "wideUndefined", {0, 1, -1, 12345}, [](int32_t x) {
    const uint32_t converted = x > 0 ? 0x7fffffffu : x < 0 ? 0x80000000u : 0u;
    const uint32_t unsignedMax = x < 0 ? 0x7fffffffu : 0u;  // -3e19 * x from 2^64 up: all ones
    return u(converted + 0x80000000u + unsignedMax);
  });
  expectRuns(m, "comparisons", {-5, 0, 1, 3, 4, -3}, [](int32_t x) {
    return !(x < 3) + (static_cast<uint32_t>(x) > static_cast<uint32_t>(-3)) + !(static_cast<float>(x) <= 1.5f) +
           (x >= 0 ? 100 : 200);
  });
}

TEST_F(Wasm2Kvm, GlobalsKeepTheirValuesBetweenCalls) {
  const module_t m = constructs();
  const wasm2kvmResult_t result = translateEntry(m, "globals");
  ASSERT_TRUE(result.ok) << result.error;
  vm_t* vm = loadModule("globals", result.module);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0, 2), 42 + 1000);  // memory.size is one page
  EXPECT_EQ(call(vm, 0, 3), 45 + 1000);
}

// ---- Possibly unaligned words ----

// Functions (i32 command, i32 x) -> i32 whose word accesses all claim
// alignment 0, as C compilers mark accesses through memcpy or byte pointers.
// Global 0 is a stack pointer, global 1 an address a function sets from x.
module_t unalignedWords() {
  module_t m;
  m.globals.push_back({I32, 4096});
  m.globals.push_back({I32, 2048});
  const char* const names[] = {"frame", "atX", "mixedLocal", "scaledIndex", "oddOffset", "globalAddress"};
  auto add = [&](bytes_t body, bytes_t locals = {}) {
    const char* name = names[m.functions.size()];
    m.functions.push_back(function_t{name, {I32, I32}, {I32}, std::move(locals), std::move(body)});
  };
  // function0: a frame below the stack pointer: x at sp + 12, x as 64 bits at
  // sp + 16, read back with byte 1 of the word; 2x + byte 1 of x.
  add(code({{0x23, 0x00}, i32c(32), {0x6b}, tee(2), {0x24, 0x00},
            get(2), get(1), mem(0x36, 0, 12),
            get(2), get(1), {0xac}, mem(0x37, 0, 16),
            get(2), mem(0x28, 0, 12),
            get(2), mem(0x29, 0, 16), {0xa7, 0x6a},
            get(2), mem(0x2d, 0, 13), {0x6a},
            get(2), i32c(32), {0x6a, 0x24, 0x00}}),
      {I32});
  // function1: at x itself a word, and x + 0x77 as a half-word at x + 5;
  // x + (x + 0x77 & 0xffff) + byte 1 of x.
  add(code({get(1), get(1), mem(0x36, 0, 0),
            get(1), get(1), i32c(0x77), {0x6a}, mem(0x3b, 0, 5),
            get(1), mem(0x28, 0, 0),
            get(1), mem(0x2f, 0, 5), {0x6a},
            get(1), mem(0x2d, 0, 1), {0x6a}}));
  // function2: a local that holds 256 or, for odd x, x itself; x.
  add(code({i32c(256), set(2), get(1), i32c(1), {0x71, 0x04, 0x40}, get(1), set(2), {0x0b},
            get(2), get(1), mem(0x36, 0, 0), get(2), mem(0x28, 0, 0)}),
      {I32});
  // function3: a word index scaled by 4 from 1024; x.
  add(code({get(1), i32c(63), {0x71}, i32c(2), {0x74}, i32c(1024), {0x6a}, set(2),
            get(2), get(1), mem(0x36, 0, 0), get(2), mem(0x28, 0, 0)}),
      {I32});
  // function4: the stack pointer with an odd offset; x.
  add(code({{0x23, 0x00}, i32c(32), {0x6b}, set(2),
            get(2), get(1), mem(0x36, 0, 13), get(2), mem(0x28, 0, 13)}),
      {I32});
  // function5: global 1 set from x, then used as the address; x.
  add(code({get(1), {0x24, 0x01}, {0x23, 0x01}, get(1), mem(0x36, 0, 0), {0x23, 0x01}, mem(0x28, 0, 0)}));
  return m;
}

// Memory accesses of each function of a translation, by its symbol-map name.
struct accessCounts_t {
  int32_t bytes = 0;       // read8 and write8
  int32_t wordStores = 0;  // write16 and write32 (frame words are written by put_arg)
};

std::map<std::string, accessCounts_t> accessesByFunction(const wasm2kvmResult_t& result) {
  const uint8_t* file = result.module.data();
  auto word = [&](int32_t k) {
    int32_t v;
    std::memcpy(&v, file + 4 * k, 4);
    return K_ByteSwap32(v);
  };
  std::map<int32_t, std::string> starts;
  std::istringstream map(result.symbolMap);
  std::string zero, start, name;
  while (map >> zero >> start >> name) starts[static_cast<int32_t>(std::stoul(start, nullptr, 16))] = name;
  std::map<std::string, accessCounts_t> counts;
  const uint8_t* p = file + word(VMH_CODE_START);
  const uint8_t* const end = p + word(VMH_CODE_LENGTH);
  std::string current;
  for (int32_t n = 0; p < end; ++n) {
    if (starts.count(n)) current = starts[n];
    const uint8_t opcode = *p++;
    if (opcode == OP_READ8 || opcode == OP_WRITE8) ++counts[current].bytes;
    if (opcode == OP_WRITE16 || opcode == OP_WRITE32) ++counts[current].wordStores;
    p += VM_OperandBytes(opcode);
  }
  return counts;
}

TEST_F(Wasm2Kvm, PossiblyUnalignedWordsGoByteByByteOnlyWhereTheyCanBe) {
  wasm2kvmOptions_t options = hostOptions();
  options.bigEndian = true;
  options.entry = "frame";
  const wasm2kvmResult_t result = translate(unalignedWords().build(), options);
  ASSERT_TRUE(result.ok) << result.error;
  std::map<std::string, accessCounts_t> counts = accessesByFunction(result);
  // Proven aligned: one access a word (function0's one byte access is its own).
  // Tested at run time: both ways, the stores' too; the global.set of
  // function5 is a word store of its own.
  struct case_t {
    const char* function;
    int32_t bytes, wordStores;
  };
  const case_t cases[] = {
      {"function0", 1, 5},  // the frame's word, its 64-bit value's two, two global.sets
      {"function1", 4 + 2 + 4 + 2 + 1, 2},
      {"function2", 8, 1},
      {"function3", 0, 1},
      {"function4", 8, 1},
      {"function5", 8, 2},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(counts[c.function].bytes, c.bytes);
    EXPECT_EQ(counts[c.function].wordStores, c.wordStores);
  }
  // Little-endian modules never split a word.
  const wasm2kvmResult_t little = [&] {
    wasm2kvmOptions_t o = hostOptions();
    o.bigEndian = false;
    o.entry = "frame";
    return translate(unalignedWords().build(), o);
  }();
  ASSERT_TRUE(little.ok) << little.error;
  EXPECT_EQ(accessesByFunction(little)["function1"].bytes, 1);
}

TEST_F(Wasm2Kvm, PossiblyUnalignedWordsKeepTheirValues) {
  const module_t m = unalignedWords();
  const auto byte1 = [](int32_t x) { return (static_cast<uint32_t>(x) >> 8) & 0xffu; };
  expectRuns(m, "frame", {0, 1, 0x12345678, -2}, [&](int32_t x) { return u(2u * static_cast<uint32_t>(x) + byte1(x)); });
  expectRuns(m, "atX", {1000, 1001, 1002, 1003, 1004}, [&](int32_t x) {
    return u(static_cast<uint32_t>(x) + ((static_cast<uint32_t>(x) + 0x77u) & 0xffffu) + byte1(x));
  });
  expectRuns(m, "mixedLocal", {1000, 1001, 1003, 0x7001}, [](int32_t x) { return x; });
  expectRuns(m, "scaledIndex", {0, 5, 63, 64, -1}, [](int32_t x) { return x; });
  expectRuns(m, "oddOffset", {0, 7, 0x01020304}, [](int32_t x) { return x; });
  expectRuns(m, "globalAddress", {3000, 3001, 3002, 3003}, [](int32_t x) { return x; });
}

// Calls visit(opcode, operand) for each instruction of the function the
// symbol map names `name`, in order.
template <typename Visit>
void forEachInstructionOf(const wasm2kvmResult_t& result, const std::string& name, Visit visit) {
  const uint8_t* file = result.module.data();
  auto word = [&](int32_t k) {
    int32_t v;
    std::memcpy(&v, file + 4 * k, 4);
    return K_ByteSwap32(v);
  };
  std::map<int32_t, std::string> starts;
  std::istringstream map(result.symbolMap);
  std::string zero, start, label;
  while (map >> zero >> start >> label) starts[static_cast<int32_t>(std::stoul(start, nullptr, 16))] = label;
  const uint8_t* p = file + word(VMH_CODE_START);
  const uint8_t* const end = p + word(VMH_CODE_LENGTH);
  std::string current;
  for (int32_t n = 0; p < end; ++n) {
    if (starts.count(n)) current = starts[n];
    const uint8_t opcode = *p++;
    int32_t operand = 0;
    if (VM_OperandBytes(opcode) == 4) {
      std::memcpy(&operand, p, 4);
      operand = K_ByteSwap32(operand);
    }
    if (current == name) visit(opcode, operand);
    p += VM_OperandBytes(opcode);
  }
}

// Reads of words above a function's own frame (the caller's outgoing words,
// where its parameters arrive) in the function the symbol map names `name`.
int32_t callerWordReads(const wasm2kvmResult_t& result, const std::string& name) {
  int32_t frame = 0, reads = 0;
  forEachInstructionOf(result, name, [&](uint8_t opcode, int32_t operand) {
    if (opcode == OP_PROLOGUE) frame = operand;
    if (opcode == OP_FRAME_ADDR && operand >= frame) ++reads;
  });
  return reads;
}

// A parameter used more than once is read from the caller's words once, into
// the function's own frame (which compiled code reaches without masking); one
// used once is read where it is.
TEST_F(Wasm2Kvm, ParametersUsedMoreThanOnceAreCopiedIntoTheFrameOnce) {
  module_t m;
  auto add = [&](const char* name, bytes_t body, bytes_t locals = {}) {
    m.functions.push_back(function_t{name, {I32, I32}, {I32}, std::move(locals), std::move(body)});
  };
  add("once", code({get(1), i32c(1), {0x6a}}));
  add("thrice", code({get(1), get(1), {0x6c}, get(1), {0x6a}}));
  // x counted down to 0 in the parameter itself, summing as it goes.
  add("assigned", code({{0x03, 0x40}, get(1), get(2), {0x6a}, set(2), get(1), i32c(1), {0x6b}, tee(1),
                        {0x0d, 0x00, 0x0b}, get(2)}),
      {I32});
  struct case_t {
    const char* name;
    const char* mapName;  // no name section: named by index
    std::function<int32_t(int32_t)> expected;
  };
  const case_t cases[] = {
      {"once", "function0", [](int32_t x) { return u(static_cast<uint32_t>(x) + 1u); }},
      {"thrice", "function1",
       [](int32_t x) { return u(static_cast<uint32_t>(x) * static_cast<uint32_t>(x) + static_cast<uint32_t>(x)); }},
      {"assigned", "function2", [](int32_t x) { return x * (x + 1) / 2; }},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const wasm2kvmResult_t result = translateEntry(m, c.name);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(callerWordReads(result, c.mapName), 1);
    expectRuns(m, c.name, {1, 7, 100}, c.expected);
  }
}

// ---- Comparisons kept for the branches that test them ----

// Booleans the function the symbol map names `name` makes: a comparison's
// outcome becomes a number as "const 1" stored into a frame word.
int32_t booleansMade(const wasm2kvmResult_t& result, const std::string& name) {
  int32_t made = 0;
  bool constOne = false;
  forEachInstructionOf(result, name, [&](uint8_t opcode, int32_t operand) {
    if (constOne && opcode == OP_PUT_ARG) ++made;
    constOne = opcode == OP_CONST && operand == 1;
  });
  return made;
}

// A local's values that are only ever a comparison's outcome and only ever
// tested keep the comparison's operands: the branch tests them, no boolean is
// made. Where such a value meets a number, or the starting 0, at a read, it is
// a plain word; the local's other values stay plain words too.
TEST_F(Wasm2Kvm, ComparisonsKeptInLocalsMakeNoBoolean) {
  module_t m;
  auto add = [&](const char* name, bytes_t body, bytes_t locals) {
    m.functions.push_back(function_t{name, {I32, I32}, {I32}, std::move(locals), std::move(body)});
  };
  // do { sum += x; more = (unsigned)x > 3; x -= 2; } while (more); return sum;
  add("flagLoop",
      code({{0x03, 0x40}, get(2), get(1), {0x6a}, set(2), get(1), i32c(3), {0x4b}, set(3), get(1), i32c(2),
            {0x6b}, set(1), get(3), {0x0d, 0x00, 0x0b}, get(2)}),
      {I32, I32});
  // flag = x < 5; if (x & 1) flag = x < 9; return flag ? 10 : 20;
  add("flagTwoConstants",
      code({get(1), i32c(5), {0x48}, set(2), get(1), i32c(1), {0x71, 0x04, 0x40}, get(1), i32c(9), {0x48}, set(2),
            {0x0b}, get(2), {0x04, I32}, i32c(10), {0x05}, i32c(20), {0x0b}}),
      {I32});
  // flag = x == 7; if (flag) return 5; return 6; (through eqz and br_if)
  add("flagEqz",
      code({get(1), i32c(7), {0x46}, set(2), {0x02, 0x40}, get(2), {0x45, 0x0d, 0x00}, i32c(5), {0x0f, 0x0b},
            i32c(6)}),
      {I32});
  // flag = (float)x < 2.5f; return flag ? 100 : 200; (a select)
  add("flagSelect", code({get(1), {0xb2}, f32c(2.5f), {0x5d}, set(2), i32c(100), i32c(200), get(2), {0x1b}}), {I32});
  // flag = x > 0; return flag + flag;
  add("flagAsNumber", code({get(1), i32c(0), {0x4a}, set(2), get(2), get(2), {0x6a}}), {I32});
  // for (;;) { if (flag) return x; ++x; flag = x > 100; } with flag 0 at first
  add("flagReadFirst",
      code({{0x03, 0x40}, get(2), {0x04, 0x40}, get(1), {0x0f, 0x0b}, get(1), i32c(1), {0x6a}, set(1), get(1),
            i32c(100), {0x4a}, set(2), {0x0c, 0x00, 0x0b}, i32c(0)}),
      {I32});
  // One local for a number, then for the loop's flag: sum = x * 3 + 1;
  // do sum += 2; while (sum < 40); return sum;
  add("flagReused",
      code({get(1), i32c(3), {0x6c}, set(2), get(2), i32c(1), {0x6a}, set(3), {0x03, 0x40}, get(3), i32c(2), {0x6a},
            set(3), get(3), i32c(40), {0x48}, set(2), get(2), {0x0d, 0x00, 0x0b}, get(3)}),
      {I32, I32});
  // A comparison and a number meet at one read: flag = (x & 1) ? x < 5 : x;
  // return flag ? 10 : 20;
  add("flagJoined",
      code({get(1), i32c(1), {0x71, 0x04, 0x40}, get(1), i32c(5), {0x48}, set(2), {0x05}, get(1), set(2), {0x0b},
            get(2), {0x04, I32}, i32c(10), {0x05}, i32c(20), {0x0b}}),
      {I32});
  // The starting 0 reaches the read: if (x & 1) flag = x < 5; return flag ? 10 : 20;
  add("flagSometimes",
      code({get(1), i32c(1), {0x71, 0x04, 0x40}, get(1), i32c(5), {0x48}, set(2), {0x0b}, get(2), {0x04, I32}, i32c(10),
            {0x05}, i32c(20), {0x0b}}),
      {I32});
  struct case_t {
    const char* name;
    const char* mapName;
    int32_t booleans;
    std::initializer_list<int32_t> xs;
    std::function<int32_t(int32_t)> expected;
  };
  const case_t cases[] = {
      {"flagLoop", "function0", 0, {0, 1, 3, 4, 5, 10, 11},
       [](int32_t x) {
         uint32_t sum = 0, v = static_cast<uint32_t>(x);
         bool more = true;
         while (more) {
           sum += v;
           more = v > 3u;
           v -= 2u;
         }
         return u(sum);
       }},
      {"flagTwoConstants", "function1", 0, {-1, 3, 4, 5, 6, 7, 8, 9, 11},
       [](int32_t x) {
         bool flag = x < 5;
         if (x & 1) flag = x < 9;
         return flag ? 10 : 20;
       }},
      {"flagEqz", "function2", 0, {6, 7, 8, -7}, [](int32_t x) { return x == 7 ? 5 : 6; }},
      {"flagSelect", "function3", 0, {-3, 2, 3, 100}, [](int32_t x) { return static_cast<float>(x) < 2.5f ? 100 : 200; }},
      {"flagAsNumber", "function4", 1, {-1, 0, 1, 50}, [](int32_t x) { return x > 0 ? 2 : 0; }},
      {"flagReadFirst", "function5", 1, {0, 99, 100, 150}, [](int32_t x) { return x + 1 > 101 ? x + 1 : 101; }},
      {"flagReused", "function6", 0, {-5, 0, 1, 12, 13, 20},
       [](int32_t x) {
         int32_t sum = x * 3 + 1;
         do sum += 2;
         while (sum < 40);
         return sum;
       }},
      {"flagJoined", "function7", 1, {0, 1, 2, 3, 5, 7, -1}, [](int32_t x) { return ((x & 1) ? x < 5 : x != 0) ? 10 : 20; }},
      {"flagSometimes", "function8", 1, {1, 2, 3, 4, 5, 7, -1},
       [](int32_t x) { return ((x & 1) && x < 5) ? 10 : 20; }},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const wasm2kvmResult_t result = translateEntry(m, c.name);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(booleansMade(result, c.mapName), c.booleans);
    expectRuns(m, c.name, c.xs, c.expected);
  }
}

// i32 selects take the branch of their condition alone, whatever holds it: a
// comparison (also a float one negated, which NaN keeps from being another
// ordering), a plain word, a value from a block's slot, values left below.
TEST_F(Wasm2Kvm, SelectsChooseByTheirCondition) {
  module_t m;
  auto add = [&](const char* name, bytes_t body) {
    m.functions.push_back(function_t{name, {I32, I32}, {I32}, {}, std::move(body)});
  };
  // x <u 10 ? x * 3 : x - 1
  add("selectUnsigned", code({get(1), i32c(3), {0x6c}, get(1), i32c(1), {0x6b}, get(1), i32c(10), {0x49, 0x1b}}));
  // 1000 + (x >= -2 ? 7 : x)
  add("selectBelow", code({i32c(1000), i32c(7), get(1), get(1), i32c(-2), {0x4e, 0x1b, 0x6a}}));
  // (x & 4) ? 11 : 22 (a plain word tested)
  add("selectWord", code({i32c(11), i32c(22), get(1), i32c(4), {0x71, 0x1b}}));
  // !((float)x < 0.5f) ? 1 : 2, with x's bits as the float (NaN for some)
  add("selectFloatNegated", code({i32c(1), i32c(2), get(1), {0xbe}, f32c(0.5f), {0x5d, 0x45, 0x1b}}));
  // (block result x + 5) then x == 3 ? that : 9; typed select
  add("selectFromSlot", code({{0x02, I32}, get(1), i32c(5), {0x6a, 0x0b}, i32c(9), get(1), i32c(3), {0x46},
                              {0x1c, 0x01, I32}}));
  const auto xs = {0, 1, 3, 4, 9, 10, 11, -1, -2, -3, 0x7fc00000, u(0xffc00001u), 0x3f000000};
  expectRuns(m, "selectUnsigned", xs, [](int32_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return u(v < 10u ? v * 3u : v - 1u);
  });
  expectRuns(m, "selectBelow", xs, [](int32_t x) { return 1000 + (x >= -2 ? 7 : x); });
  expectRuns(m, "selectWord", xs, [](int32_t x) { return (x & 4) ? 11 : 22; });
  expectRuns(m, "selectFloatNegated", xs, [](int32_t x) { return !(std::bit_cast<float>(x) < 0.5f) ? 1 : 2; });
  expectRuns(m, "selectFromSlot", xs, [](int32_t x) { return x == 3 ? x + 5 : 9; });
}

// A local read before it is assigned on some path reads 0, even where an earlier
// call left other values in the frame's words; one a loop body assigns on its
// way to the loop's end holds that value after the loop.
TEST_F(Wasm2Kvm, LocalsReadBeforeAssignmentStartAtZero) {
  module_t m;
  // Function 0 (x): eight locals set to x, summed; the frame's words keep x.
  bytes_t scribble;
  for (uint32_t k = 1; k <= 8; ++k) scribble = code({scribble, get(0), set(k)});
  scribble = code({scribble, get(1)});
  for (uint32_t k = 2; k <= 8; ++k) scribble = code({scribble, get(k), {0x6a}});
  m.functions.push_back(function_t{"", {I32}, {I32}, bytes_t(8, I32), scribble});
  // Function 1 (x): do { if (!x) a = 5; ++b; c = b * 7; } while (b < 3);
  // return a * 100 + b * 10 + c; with a, b and c never set before the loop.
  m.functions.push_back(function_t{
      "",
      {I32},
      {I32},
      {I32, I32, I32},
      code({{0x03, 0x40, 0x02, 0x40}, get(0), {0x0d, 0x00}, i32c(5), set(1), {0x0b}, get(2), i32c(1), {0x6a}, set(2),
            get(2), i32c(7), {0x6c}, set(3), get(2), i32c(3), {0x48, 0x0d, 0x00, 0x0b}, get(1), i32c(100), {0x6c},
            get(2), i32c(10), {0x6c, 0x6a}, get(3), {0x6a}})});
  m.functions.push_back(
      function_t{"zeroStart", {I32, I32}, {I32}, {}, code({get(1), op(0x10, 0), {0x1a}, get(1), op(0x10, 1)})});
  expectRuns(m, "zeroStart", {0, 1, -1, 0x5a5a5a5a}, [](int32_t x) { return (x == 0 ? 500 : 0) + 30 + 21; });
}

// ---- Imports, system calls and the function table ----

std::vector<std::vector<int32_t>> reported;
int32_t reportingHandler(int32_t* args) {
  reported.emplace_back(args, args + 4);
  return args[0] == 10 ? std::bit_cast<int32_t>(std::sqrt(std::bit_cast<float>(args[1]))) : args[1] * 2;
}

TEST_F(Wasm2Kvm, ImportsBecomeNumberedSystemCalls) {
  module_t m;
  m.imports.push_back(import_t{"report", {I32, F32, I32}, {I32}});
  // report(x, 1.5, 7) + sqrt(x as float) truncated.
  m.functions.push_back(function_t{"vmMain",
                                   {I32, I32},
                                   {I32},
                                   {},
                                   code({get(1), f32c(1.5f), i32c(7), op(0x10, 0), get(1), {0xb2, 0x91, 0xa8, 0x6a}})});
  const wasm2kvmResult_t result = translate(m.build());
  ASSERT_TRUE(result.ok) << result.error;
  reported.clear();
  vm_t* vm = loadModule("imports", result.module, VMKIND_INTERPRETED, reportingHandler);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0, 16), 32 + 4);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], (std::vector<int32_t>{7, 16, std::bit_cast<int32_t>(1.5f), 7}));
  EXPECT_EQ(reported[1][0], 10);
  EXPECT_EQ(reported[1][1], std::bit_cast<int32_t>(16.0f));
}

module_t tableModule() {
  module_t m;
  m.tableSize = 4;
  m.elements = {1, 2, 3};  // table[1..3]; table[0] is empty
  // vmMain(command, x): calls table[x](10) with type (i32) -> i32.
  m.functions.push_back(function_t{"vmMain", {I32, I32}, {I32}, {}, code({i32c(10), get(1), {0x11, 0x01, 0x00}})});
  m.functions.push_back(function_t{"", {I32}, {I32}, {}, code({get(0), i32c(1), {0x6a}})});
  m.functions.push_back(function_t{"", {I32}, {I32}, {}, code({get(0), get(0), {0x6c}})});
  m.functions.push_back(function_t{"", {I32, I32}, {I32}, {}, code({get(0)})});  // another type
  return m;
}

TEST_F(Wasm2Kvm, IndirectCallsCheckIndexAndType) {
  module_t m = tableModule();
  // The function types differ in index but two have the same signature as the
  // call: the table compares signatures, not indices.
  const wasm2kvmResult_t result = translate(m.build());
  ASSERT_TRUE(result.ok) << result.error;
  for (const vmKind_t kind : {VMKIND_INTERPRETED, VMKIND_COMPILED}) {
    vm_t* vm = loadModule("table", result.module, kind);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(call(vm, 0, 1), 11);
    EXPECT_EQ(call(vm, 0, 2), 100);
    const struct {
      int32_t index;
      const char* why;
    } traps[] = {{0, "empty entry"}, {3, "wrong type"}, {4, "past the table"}, {-1, "negative"}};
    for (const auto& trap : traps) {
      SCOPED_TRACE(trap.why);
      EXPECT_EQ(DropTextOf([&] { VM_Call(vm, 0, trap.index); }), "VM program counter out of range in OP_JUMP");
      reset();
      vm = loadModule("table", result.module, kind);
      ASSERT_NE(vm, nullptr);
    }
    reset();
  }
}

// ---- Traps ----

TEST_F(Wasm2Kvm, TrapsEndTheCallWithADropError) {
  struct trapCase_t {
    const char* what;
    module_t m;
  };
  module_t recursive = single(code({get(1), get(1), get(1), op(0x10, 0), {0x6a}}));
  const trapCase_t cases[] = {
      {"unreachable", single(code({get(1), {0x04, 0x40, 0x00, 0x0b}, i32c(3)}))},
      {"endless recursion", recursive},
  };
  for (const trapCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    const wasm2kvmResult_t result = translate(c.m.build());
    ASSERT_TRUE(result.ok) << result.error;
    vm_t* vm = loadModule("trap", result.module);
    ASSERT_NE(vm, nullptr);
    if (std::string(c.what) == "unreachable") {
      EXPECT_EQ(call(vm, 0, 0), 3);
    }
    EXPECT_EQ(DropTextOf([&] { VM_Call(vm, 0, 1); }), "VM program counter out of range in OP_JUMP");
    reset();
  }
}

TEST_F(Wasm2Kvm, ModuleForTheOtherByteOrderRefusesToRun) {
  wasm2kvmOptions_t options = hostOptions();
  options.bigEndian = !kBigEndianHost;
  const wasm2kvmResult_t result = translate(single(code({get(1)})).build(), options);
  ASSERT_TRUE(result.ok) << result.error;
  vm_t* vm = loadModule("order", result.module);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(DropTextOf([&] { VM_Call(vm, 0, 1); }), "VM program counter out of range in OP_JUMP");
}

// ---- Layout ----

TEST_F(Wasm2Kvm, ImageIsAPowerOfTwoWithMemoryAtZeroAndStackOnTop) {
  module_t m = single(code({get(1), mem(0x2d, 0, 0)}));
  m.memoryPages = 2;
  m.data.push_back({1024, {'a', 'b', 'c', 'd', 'e'}});
  m.data.push_back({70000, {0x7f, 0x80}});
  for (const int32_t stack : {4096, 65536, 200000}) {
    SCOPED_TRACE(stack);
    wasm2kvmOptions_t options = hostOptions();
    options.moduleStackBytes = stack;
    const wasm2kvmResult_t result = translate(m.build(), options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.memoryBytes, 2u * 65536u);
    EXPECT_EQ(result.imageBytes & (result.imageBytes - 1), 0u);
    EXPECT_GE(result.imageBytes, result.memoryBytes + static_cast<uint32_t>(stack));
    // The header: version 2, code after it, the data image P = data + bss.
    auto word = [&](int32_t k) {
      int32_t v;
      std::memcpy(&v, result.module.data() + 4 * k, 4);
      return K_ByteSwap32(v);
    };
    EXPECT_EQ(word(VMH_MAGIC), VM_MAGIC_VER2);
    EXPECT_EQ(word(VMH_INSTRUCTION_TOTAL), result.instructionTotal);
    EXPECT_EQ(word(VMH_LITERAL_SIZE), 0);
    EXPECT_EQ(static_cast<uint32_t>(word(VMH_DATA_SIZE) + word(VMH_BSS_SIZE)), result.imageBytes);
    vm_t* vm = loadModule("layout", result.module);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->dataAddressMask + 1, result.imageBytes);
    EXPECT_EQ(static_cast<uint32_t>(vm->stackPointer), result.imageBytes);
    const std::string expected = "abcde";
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(call(vm, 0, 1024 + k), expected[static_cast<size_t>(k)]);
    EXPECT_EQ(call(vm, 0, 70001), 0x80);
    EXPECT_EQ(call(vm, 0, 1029), 0);
    reset();
  }
}

TEST_F(Wasm2Kvm, SymbolMapListsEveryFunctionInOrder) {
  module_t m = tableModule();
  const bytes_t names = [] {
    bytes_t sub;
    uleb(sub, 2);
    uleb(sub, 0);
    uleb(sub, 4);
    sub.insert(sub.end(), {'m', 'a', 'i', 'n'});
    uleb(sub, 2);
    uleb(sub, 3);
    sub.insert(sub.end(), {'s', 'q', 'r'});
    bytes_t s;
    uleb(s, 4);
    s.insert(s.end(), {'n', 'a', 'm', 'e'});
    s.push_back(1);
    uleb(s, sub.size());
    s.insert(s.end(), sub.begin(), sub.end());
    return s;
  }();
  m.extraSections.push_back({0, names});
  const wasm2kvmResult_t result = translate(m.build());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.symbolMap.rfind("0 0 vmEntry\n", 0), 0u) << result.symbolMap;
  EXPECT_NE(result.symbolMap.find(" main\n"), std::string::npos) << result.symbolMap;
  EXPECT_NE(result.symbolMap.find(" function1\n"), std::string::npos) << result.symbolMap;
  EXPECT_NE(result.symbolMap.find(" sqr\n"), std::string::npos) << result.symbolMap;
  // The loader reads it (while developer is set): one symbol per function.
  PrintedBy([] { Cvar_AssignString("developer", "1"); });
  vm_t* vm = loadModule("symbols", result.module, VMKIND_INTERPRETED, programHandler, &result.symbolMap);
  PrintedBy([] { Cvar_AssignString("developer", "0"); });
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->symbolCount, 5);
}

// ---- Refusals ----

struct refusal_t {
  const char* what;
  bytes_t wasm;
  const char* message;
};

bytes_t clangBuilt(const char* name) { return readFile(moduleFile(std::string("refused_") + name, ".wasm")); }

TEST_F(Wasm2Kvm, RefusesWhatItCannotTranslateNamingTheFunction) {
  module_t shared = single(code({get(1)}));
  shared.memoryFlags = 3;
  module_t wideResult;
  wideResult.functions.push_back(function_t{"vmMain", {I32, I32}, {I64}, {}, code({get(1), {0xad}})});
  module_t multiValue;
  multiValue.functions.push_back(function_t{"vmMain", {I32, I32}, {I32, I32}, {}, code({get(0), get(1)})});
  const refusal_t cases[] = {
      {"a 64-bit entry result", wideResult.build(), "the entry function 'vmMain' returns a 64-bit integer"},
      {"a 64-bit integer to double", single(code({get(1), {0xad, 0xb9, 0xb6}})).build(),
       "function #0 uses f64.convert_i64_s (double precision)"},
      {"double precision", clangBuilt("double_float"), "function 'halfAndOne' uses f64.promote_f32 (double precision)"},
      {"memory.grow", clangBuilt("memory_grow"), "function 'growMemory' uses memory.grow"},
      {"SIMD", clangBuilt("simd"), "SIMD"},
      {"an unlisted import", clangBuilt("unknown_import"),
       "function 'vmMain' uses the import 'trap_NotListed', which has no number in the system-call list"},
      {"exceptions", single(code({{0x06, 0x40, 0x0b}, get(1)})).build(), "function #0 uses try (exceptions)"},
      {"threads", single(code({get(1), {0xfe, 0x10, 0x02, 0x00}})).build(),
       "function #0 uses an atomic instruction (threads)"},
      {"shared memory", shared.build(), "shared memory (threads)"},
      {"multi-value", multiValue.build(), "several results (multi-value)"},
      {"a double local", single(code({get(1)}), {F64}).build(), "function #0 uses a double-precision local"},
      {"bulk memory", single(code({get(1), get(1), get(1), {0xfc, 0x0a, 0x00, 0x00}, get(1)})).build(), "bulk memory"},
      {"f32.min", single(code({get(1), {0xb2}, get(1), {0xb2, 0x96, 0xa8}})).build(), "f32.min"},
      {"a missing entry", single(code({get(1)})).build(), "does not export its entry function 'vmEntryPoint'"},
  };
  for (const refusal_t& c : cases) {
    SCOPED_TRACE(c.what);
    wasm2kvmOptions_t options = hostOptions();
    if (std::string(c.what) == "a missing entry") options.entry = "vmEntryPoint";
    const wasm2kvmResult_t result = translate(c.wasm, options);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
    EXPECT_TRUE(result.module.empty());
  }
}

TEST_F(Wasm2Kvm, RefusesMalformedWebAssembly) {
  const bytes_t good = single(code({get(1), i32c(1), {0x6a}})).build();
  ASSERT_TRUE(translate(good).ok);
  auto patched = [&](size_t at, std::initializer_list<uint8_t> with) {
    bytes_t b = good;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const refusal_t cases[] = {
      {"empty", {}, "malformed"},
      {"bad magic", patched(0, {0x00, 0x61, 0x73, 0x6e}), "no WebAssembly magic number"},
      {"bad version", patched(4, {0x02}), "unknown binary version"},
      {"type mismatch", single(code({get(1), f32c(1.0f), {0x6a}})).build(), "type mismatch"},
      {"stack underflow", single(code({{0x6a}})).build(), "underflow"},
      {"value left over", single(code({get(1), get(1)})).build(), "values left on the stack"},
      {"branch too deep", single(code({{0x0c, 0x05}})).build(), "branch to an unknown label"},
      {"else without if", single(code({{0x05}, get(1)})).build(), "else without if"},
      {"unknown opcode", single(code({{0xc8}, get(1)})).build(), "unknown opcode 0xc8"},
      {"unknown local", single(code({get(9)})).build(), "unknown local"},
      {"unknown function", single(code({get(1), op(0x10, 4)})).build(), "call of an unknown function"},
      {"alignment", single(code({get(1), mem(0x28, 3, 0)})).build(), "alignment larger than the access"},
      {"global.set of nothing", single(code({get(1), {0x24, 0x00}, get(1)})).build(), "unknown global"},
      {"long integer", single(code({{0x41, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}})).build(), "integer too large"},
  };
  for (const refusal_t& c : cases) {
    SCOPED_TRACE(c.what);
    const wasm2kvmResult_t result = translate(c.wasm);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
  // Every truncation of a valid module is refused.
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(translate(bytes_t(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))).ok);
  }
}

// ---- Calls to small functions replaced by the callee's body ----

// Module calls (system calls too) the function the symbol map names `name` makes.
int32_t callsMade(const wasm2kvmResult_t& result, const std::string& name) {
  int32_t calls = 0;
  forEachInstructionOf(result, name, [&](uint8_t opcode, int32_t) { calls += opcode == OP_CALL; });
  return calls;
}

struct inlineCase_t {
  const char* what;
  std::vector<function_t> callees;  // functions 0, 1, ...; the caller vmMain comes after them
  bytes_t callerLocals;
  bytes_t callerBody;  // vmMain(command, x)
  std::initializer_list<int32_t> xs;
  std::function<int32_t(int32_t)> expected;
  enum { FEWER_CALLS, MORE_CODE, SAME_MODULE } effect;  // of inlining, on the caller or the module
};

// A loop over k < x in vmMain (locals 2: k, 3: sum) adding `step` (which finds k
// in local 2 and leaves a value) to the sum.
bytes_t sumOverK(const bytes_t& step) {
  return code({{0x02, 0x40, 0x03, 0x40}, get(2), get(1), {0x4e}, {0x0d, 0x01}, step, get(3), {0x6a}, set(3), get(2),
               i32c(1), {0x6a}, set(2), {0x0c, 0x00, 0x0b, 0x0b}, get(3)});
}

// Each body runs as its calls would, interpreted and compiled, inlined or not:
// a callee's local starts at 0 at each inlined entry (in a loop, and where two
// copies share locals), returns from inside nested blocks and loops and from a
// branch table reach the call's end with their value, code after a return is
// left alone, recursion deeper than the levels unrolled still returns, and a
// caller that the inlined locals would take past the translator's limit keeps
// its calls.
TEST_F(Wasm2Kvm, InlinedCalleesRunAsTheirCallsDo) {
  // (x & 1 ? x : 0) + 1, its local assigned on one path only.
  const function_t someOdd{
      "", {I32}, {I32}, {I32}, code({get(0), i32c(1), {0x71, 0x04, 0x40}, get(0), set(1), {0x0b}, get(1), i32c(1), {0x6a}})};
  // i counts up from 0: 100 * x when it meets x (1..10), -7 at once for x == -1,
  // else 1010 once i reaches 10 (out of the loop and its block).
  const function_t nested{"",
                          {I32},
                          {I32},
                          {I32},
                          code({{0x02, 0x40, 0x03, 0x40}, get(1), i32c(1), {0x6a}, tee(1), get(0), {0x46, 0x04, 0x40},
                                get(1), i32c(100), {0x6c, 0x0f, 0x0b}, get(1), i32c(10), {0x4e, 0x0d, 0x01, 0x02, 0x40},
                                get(0), i32c(-1), {0x47, 0x0d, 0x00}, i32c(-7), {0x0f, 0x0b, 0x0c, 0x00, 0x0b, 0x0b},
                                get(1), i32c(1000), {0x6a}})};
  auto nestedOf = [](int32_t x) { return x >= 1 && x <= 10 ? 100 * x : x == -1 ? -7 : 1010; };
  // v = 3x, then by x: 0 -> v + 111, 1 -> v + 110, 2 -> v from the function
  // level, any other -> v + 100.
  const function_t table{"",
                         {I32},
                         {I32},
                         {},
                         code({{0x02, I32, 0x02, I32, 0x02, I32}, get(0), i32c(3), {0x6c}, get(0),
                               {0x0e, 0x03, 0x00, 0x01, 0x03, 0x02, 0x0b}, i32c(1), {0x6a, 0x0b}, i32c(10),
                               {0x6a, 0x0b}, i32c(100), {0x6a}})};
  auto tableOf = [](int32_t x) {
    const uint32_t v = 3u * static_cast<uint32_t>(x);
    return u(x == 0 ? v + 111 : x == 1 ? v + 110 : x == 2 ? v : v + 100);
  };
  // 2x, returned before code that can never run.
  const function_t early{"", {I32}, {I32}, {}, code({get(0), i32c(2), {0x6c, 0x0f}, i32c(1), {0x6a}})};
  // r(n) = n <= 0 ? 0 : n + r(n - 1)
  const function_t sumDown{"",
                           {I32},
                           {I32},
                           {},
                           code({get(0), i32c(0), {0x4c, 0x04, I32}, i32c(0), {0x05}, get(0), get(0), i32c(1),
                                 {0x6b}, op(0x10, 0), {0x6a, 0x0b}})};
  // No result: adds x to the word at address 64 unless x is negative.
  const function_t addTo{"",
                         {I32},
                         {},
                         {I32},
                         code({get(0), i32c(0), {0x48, 0x04, 0x40, 0x0f, 0x0b}, i32c(64), tee(1), get(1),
                               mem(0x28, 2, 0), get(0), {0x6a}, mem(0x36, 2, 0)})};
  // (x + 5) * (x + 5), its parameter written (tee) before its reads.
  const function_t writesParam{
      "", {I32}, {I32}, {}, code({get(0), i32c(5), {0x6a}, tee(0), get(0), {0x6c}})};
  // (a + b) * c - a, b written, a and c only read.
  const function_t writesMiddle{"", {I32, I32, I32}, {I32}, {},
                                code({get(1), get(0), {0x6a}, set(1), get(1), get(2), {0x6c}, get(0), {0x6b}})};
  // (a << 1) + b, both only read (a shift: multiplication would be a helper's call).
  const function_t wideRead{"", {I64, I64}, {I64}, {}, code({get(0), i64c(1), {0x86}, get(1), {0x7c}})};
  const inlineCase_t cases[] = {
      {"a parameter written by the callee, its argument the caller's local", {writesParam}, {},
       code({get(1), op(0x10, 0), get(1), {0x6a}}), {-5, 0, 3, 1000},
       [](int32_t x) { return u((static_cast<uint32_t>(x) + 5u) * (static_cast<uint32_t>(x) + 5u) +
                                static_cast<uint32_t>(x)); },
       inlineCase_t::FEWER_CALLS},
      {"a written parameter between two read in place", {writesMiddle}, {},
       code({get(1), i32c(7), get(1), op(0x10, 0), get(1), i32c(-2), i32c(9), op(0x10, 0), {0x6a}}), {-3, 0, 4, 250},
       [](int32_t x) {
         const uint32_t v = static_cast<uint32_t>(x);
         return u((v + 7u) * v - v + (v - 2u) * 9u - v);
       },
       inlineCase_t::FEWER_CALLS},
      {"a local read in place beside constants, 64-bit", {wideRead}, {I64},
       code({get(1), {0xac}, set(2), get(2), i64c(-4), op(0x10, 0), i64c(1), get(2), op(0x10, 0), {0x7c, 0xa7}}),
       {-9, 0, 11, 1 << 20},
       [](int32_t x) {
         const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(x));
         return u(static_cast<uint32_t>(v * 2u - 4u + 2u + v));
       },
       inlineCase_t::FEWER_CALLS},
      {"a local zeroed at each entry in a loop", {someOdd}, {I32, I32}, sumOverK(code({get(2), op(0x10, 0)})),
       {0, 1, 5, 12}, [](int32_t x) {
         int32_t sum = 0;
         for (int32_t k = 0; k < x; ++k) sum += ((k & 1) ? k : 0) + 1;
         return sum;
       }, inlineCase_t::FEWER_CALLS},
      {"returns out of nested blocks and loops, two copies", {nested}, {},
       code({get(1), op(0x10, 0), i32c(2), {0x6c}, get(1), i32c(1), {0x6a}, op(0x10, 0), {0x6a}}),
       {-2, -1, 0, 1, 6, 9, 10, 11}, [&](int32_t x) { return nestedOf(x) * 2 + nestedOf(x + 1); },
       inlineCase_t::FEWER_CALLS},
      {"a branch table reaching the function level", {table}, {},
       code({get(1), op(0x10, 0), get(1), i32c(1), {0x6a}, op(0x10, 0), i32c(1000), {0x6c, 0x6a}}),
       {-1, 0, 1, 2, 3, 1000}, [&](int32_t x) {
         return u(static_cast<uint32_t>(tableOf(x)) + 1000u * static_cast<uint32_t>(tableOf(x + 1)));
       }, inlineCase_t::FEWER_CALLS},
      {"code after a return", {early}, {}, code({get(1), op(0x10, 0), get(1), {0x6a}}), {-3, 0, 7},
       [](int32_t x) { return 3 * x; }, inlineCase_t::FEWER_CALLS},
      {"recursion deeper than the levels unrolled", {sumDown}, {}, code({get(1), op(0x10, 0)}), {0, 1, 3, 50, 400},
       [](int32_t x) { return x * (x + 1) / 2; }, inlineCase_t::MORE_CODE},
      {"no result, a store, an early return", {addTo}, {},
       code({i32c(64), i32c(5), mem(0x36, 2, 0), get(1), op(0x10, 0), i32c(-4), op(0x10, 0), get(1), i32c(1),
             {0x6a}, op(0x10, 0), i32c(64), mem(0x28, 2, 0)}),
       {-1, 0, 9}, [](int32_t x) { return 5 + (x >= 0 ? x : 0) + (x + 1 >= 0 ? x + 1 : 0); },
       inlineCase_t::FEWER_CALLS},
      // 49998 locals and the two parameters: the translator's most.
      {"a caller at the translator's limit of locals", {someOdd}, bytes_t(49998, I32),
       code({get(1), op(0x10, 0), get(1), set(49999), get(49999), {0x6a}}), {0, 3},
       [](int32_t x) { return ((x & 1) ? x : 0) + 1 + x; }, inlineCase_t::SAME_MODULE},
  };
  for (const inlineCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    module_t m;
    m.functions = c.callees;
    m.functions.push_back(function_t{"vmMain", {I32, I32}, {I32}, c.callerLocals, c.callerBody});
    const std::string callerName = "function" + std::to_string(c.callees.size());
    wasm2kvmOptions_t options = hostOptions();
    options.moduleStackBytes = 1 << 20;  // room for the frame of 50000 locals
    wasm2kvmOptions_t plain = options;
    plain.inlineCalls = false;
    const wasm2kvmResult_t inlined = translate(m.build(), options);
    const wasm2kvmResult_t called = translate(m.build(), plain);
    ASSERT_TRUE(inlined.ok) << inlined.error;
    ASSERT_TRUE(called.ok) << called.error;
    switch (c.effect) {
      case inlineCase_t::FEWER_CALLS: EXPECT_LT(callsMade(inlined, callerName), callsMade(called, callerName)); break;
      case inlineCase_t::MORE_CODE: EXPECT_GT(inlined.instructionTotal, called.instructionTotal); break;
      case inlineCase_t::SAME_MODULE: EXPECT_EQ(inlined.module, called.module); break;
    }
    expectRunsWith(options, m, c.xs, c.expected);
    expectRunsWith(plain, m, c.xs, c.expected);
  }
}

// A caller that is malformed stays refused when the calls in it could be
// inlined: a local of another type than the parameter that would read it in
// place, a local the caller does not declare that an inlined local would be.
TEST_F(Wasm2Kvm, InliningLeavesMalformedCallersRefused) {
  const function_t dropsIt{"", {I32}, {I32}, {}, code({get(0), {0x1a}, i32c(3)})};
  const function_t withLocal{"", {I32}, {I32}, {I32}, code({get(0), set(1), get(1)})};
  struct case_t {
    const char* what;
    function_t callee;
    bytes_t callerLocals;
    bytes_t callerBody;
    const char* message;
  };
  const case_t cases[] = {
      {"a float local for an int", dropsIt, {F32}, code({get(2), op(0x10, 0)}), "malformed WebAssembly in function #1"},
      {"a 64-bit local for an int", dropsIt, {I64}, code({get(2), op(0x10, 0)}), "malformed WebAssembly in function #1"},
      {"an undeclared local", withLocal, {}, code({get(1), op(0x10, 0), get(2), {0x6a}}), "unknown local"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    module_t m;
    m.functions.push_back(c.callee);
    m.functions.push_back(function_t{"vmMain", {I32, I32}, {I32}, c.callerLocals, c.callerBody});
    const wasm2kvmResult_t result = translate(m.build());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
}

// What the translator refuses in a callee is refused naming the callee, whether
// or not its caller could have taken its body.
TEST_F(Wasm2Kvm, RefusalsInCalleesNameTheCallee) {
  const bytes_t callsFirst = code({get(1), op(0x10, 0)});
  struct case_t {
    const char* what;
    function_t callee;
    const char* message;
  };
  const case_t cases[] = {
      {"double precision", function_t{"", {I32}, {I32}, {}, code({get(0), {0xb7, 0xaa}})},
       "function #0 uses f64.convert_i32_s (double precision)"},
      {"a branch past its own body", function_t{"", {I32}, {I32}, {}, code({get(0), {0x0c, 0x01}})},
       "malformed WebAssembly in function #0: branch to an unknown label"},
      {"a type mismatch", function_t{"", {I32}, {I32}, {}, code({get(0), f32c(1.0f), {0x6a}})},
       "malformed WebAssembly in function #0"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    module_t m;
    m.functions.push_back(c.callee);
    m.functions.push_back(function_t{"vmMain", {I32, I32}, {I32}, {}, callsFirst});
    const wasm2kvmResult_t result = translate(m.build());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
}

// ---- The system-call list ----

TEST(Wasm2KvmSyscallList, ReadsNamesAndNumbers) {
  std::map<std::string, int32_t> list;
  std::string error;
  ASSERT_TRUE(
      Wasm2Kvm_ParseSyscallList("# comment\n  trap_Print 0\n\ntrap_Error\t1 # why\nsqrtf 2147483646", list, error))
      << error;
  EXPECT_EQ(list, (std::map<std::string, int32_t>{{"trap_Print", 0}, {"trap_Error", 1}, {"sqrtf", 2147483646}}));
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"a 1\nb\n", "line 2: expected a name and a number"},
      {"a 1 2", "line 1: expected a name and a number"},
      {"a -1", "line 1: bad number '-1'"},
      {"a 0x10", "line 1: bad number '0x10'"},
      {"a 2147483647", "line 1: number out of range"},
      {"a 1\na 2", "line 2: 'a' listed twice"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::map<std::string, int32_t> out;
    EXPECT_FALSE(Wasm2Kvm_ParseSyscallList(b.text, out, error));
    EXPECT_EQ(error, b.error);
  }
}

}  // namespace
