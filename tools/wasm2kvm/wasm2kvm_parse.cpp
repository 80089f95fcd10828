// Reading a WebAssembly module: the sections in their order, with every index,
// count and range checked, into the module record; and the opcodes' names for
// messages. Function bodies are kept as byte ranges; wasm2kvm_function.cpp
// checks and translates them. Calls only the C++ library.
#include <algorithm>
#include <cstdio>

#include "wasm2kvm_local.h"

namespace {

// Walks the module once from front to back: Wasm2Kvm_ParseModule reads each section header,
// narrows the reader to that section and hands it to parseSection, whose parse functions append to
// the module record. They share one parser_t, and later sections check their indices against the
// vectors that earlier ones filled, so the section order is part of the checking. Broken bytes end
// in the reader's fail and unaccepted features in refuse; both keep the first message and move the
// cursor to the end. decodeWasmInsn stands apart: it steps over one instruction of a body and
// needs no parser_t.
enum sectionId_t : uint8_t {
  SEC_CUSTOM = 0,
  SEC_TYPE = 1,
  SEC_IMPORT = 2,
  SEC_FUNCTION = 3,
  SEC_TABLE = 4,
  SEC_MEMORY = 5,
  SEC_GLOBAL = 6,
  SEC_EXPORT = 7,
  SEC_START = 8,
  SEC_ELEMENT = 9,
  SEC_CODE = 10,
  SEC_DATA = 11,
  SEC_DATA_COUNT = 12,
  SEC_TAG = 13,
};

// Position of each section id in the required order (the data count section
// sits between the element and code sections); 0 for custom sections.
int32_t sectionRank(uint8_t id) {
  switch (id) {
    case SEC_TYPE: return 1;
    case SEC_IMPORT: return 2;
    case SEC_FUNCTION: return 3;
    case SEC_TABLE: return 4;
    case SEC_MEMORY: return 5;
    // The rank differs from the id here: tags have id 13 but belong between memory and globals, so
    // ids cannot be compared directly.
    case SEC_TAG: return 6;
    case SEC_GLOBAL: return 7;
    case SEC_EXPORT: return 8;
    case SEC_START: return 9;
    case SEC_ELEMENT: return 10;
    case SEC_DATA_COUNT: return 11;
    case SEC_CODE: return 12;
    case SEC_DATA: return 13;
    // Unknown ids give 0 as well as custom ones, so the caller has to look at the id to tell them
    // apart.
    default: return 0;
  }
}

// Upper bounds on counts, so that hostile sizes cannot make the reader allocate
// without limit before it notices that the bytes are not there.
constexpr uint32_t MAX_TYPES = 100000;
// Applied separately to imports, defined functions, exports and bodies, so functionTypes, which
// holds imports and defined functions, can grow to twice this.
constexpr uint32_t MAX_FUNCTIONS = 100000;
constexpr uint32_t MAX_GLOBALS = 100000;
constexpr uint32_t MAX_SEGMENTS = 100000;
// Bounds the parameters and the results of a type separately.
constexpr uint32_t MAX_PARAMS = 1000;

// State that outlives a single section. The reader's error pointer and this one name the same
// string, so whichever of fail and refuse comes first supplies the message. The pointers are
// borrowed from the caller of Wasm2Kvm_ParseModule.
struct parser_t {
  wasmReader_t r;
  wasmModule_t* module;
  const wasm2kvmOptions_t* options;
  std::string* error;
  uint32_t declaredFunctions = 0;  // count in the function section
  bool sawFunctionSection = false;
  bool sawCodeSection = false;
  // Tells an absent data count section from one that says 0; the count is compared with the data
  // section only when this is set.
  bool sawDataCount = false;
  uint32_t dataCount = 0;
};

// Counterpart of wasmReader_t::fail for input that is readable but uses a feature not taken here.
// It returns false so that callers can write return refuse(...).
bool refuse(parser_t& ps, const std::string& what) {
  if (ps.error->empty()) {
    *ps.error = "unsupported WebAssembly: " + what;
  }
  // With the cursor at the end, a read after the refusal fails too instead of carrying on in the
  // middle of a section.
  ps.r.p = ps.r.end;
  return false;
}

// A count that must be backed by at least one byte per item.
bool readCount(parser_t& ps, uint32_t& count, uint32_t limit, const char* what) {
  if (!ps.r.u32(count)) return false;
  // The reader's end is the section's end here, so a count of 5000 with 12 bytes left in the
  // section fails before its loop starts.
  if (count > limit || count > static_cast<uint32_t>(ps.r.end - ps.r.p)) {
    return ps.r.fail(std::string("too many ") + what);
  }
  return true;
}

// Accepts each type the format names, including those refused later, so that a double-precision
// global is reported as unsupported by parseGlobals and not as malformed here.
bool readValueType(parser_t& ps, wasmType_t& type) {
  uint8_t byte = 0;
  if (!ps.r.u8(byte)) return false;
  switch (byte) {
    case WT_I32:
    case WT_I64:
    case WT_F32:
    case WT_F64:
    case WT_V128:
    case WT_FUNCREF:
    case WT_EXTERNREF: type = static_cast<wasmType_t>(byte); return true;
    default: return ps.r.fail("unknown value type");
  }
}

// Returns only the minimum. A maximum is read to get past it and checked against the minimum, then
// dropped.
bool readLimits(parser_t& ps, uint32_t& minimum, bool isMemory) {
  uint8_t flags = 0;
  if (!ps.r.u8(flags)) return false;
  // The shared and 64-bit flags get their own message for memories; on a table the same values
  // fall through to the malformed case below.
  if (isMemory && (flags == 2 || flags == 3)) return refuse(ps, "shared memory (threads)");
  if (isMemory && flags >= 4 && flags <= 7) return refuse(ps, "a 64-bit memory");
  if (flags > 1) return ps.r.fail("bad limits flags");
  if (!ps.r.u32(minimum)) return false;
  if (flags == 1) {
    uint32_t maximum = 0;
    if (!ps.r.u32(maximum)) return false;
    if (maximum < minimum) return ps.r.fail("limits maximum below minimum");
  }
  return true;
}

// A constant expression of one instruction and `end`. Only integer and float
// constants are accepted: there are no imported globals to read.
bool readConstant(parser_t& ps, wasmType_t expected, uint32_t& bits) {
  // bits is set only for i32 and f32. The callers expect one of these two, so a 64-bit constant is
  // decoded just to reach the end byte and then fails the type comparison.
  uint8_t opcode = 0;
  if (!ps.r.u8(opcode)) return false;
  wasmType_t type = WT_NONE;
  switch (opcode) {
    case 0x41: {
      int32_t value = 0;
      if (!ps.r.s32(value)) return false;
      // Offsets are unsigned: a constant of -1 becomes 0xffffffff, which the range checks on
      // segments then see as a very large offset.
      bits = static_cast<uint32_t>(value);
      type = WT_I32;
      break;
    }
    case 0x43:
      if (!ps.r.word(bits)) return false;
      type = WT_F32;
      break;
    case 0x42: {
      int64_t value = 0;
      if (!ps.r.sleb(64, value)) return false;
      type = WT_I64;
      break;
    }
    case 0x44:
      if (!ps.r.skip(8)) return false;
      type = WT_F64;
      break;
    case 0x23: return refuse(ps, "a constant expression that reads a global");
    default: return refuse(ps, "a constant expression other than a number");
  }
  uint8_t endByte = 0;
  if (!ps.r.u8(endByte)) return false;
  // A longer expression, such as two constants and an add, stops here because its second opcode
  // stands where end must be.
  if (endByte != 0x0b) return ps.r.fail("constant expression without end");
  if (type != expected) return ps.r.fail("constant expression of the wrong type");
  return true;
}

bool parseTypes(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_TYPES, "types")) return false;
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t form = 0;
    if (!ps.r.u8(form)) return false;
    // 0x60 introduces a function type; any other form is rejected.
    if (form != 0x60) return ps.r.fail("type is not a function type");
    wasmFuncType_t type;
    // Parameters and results have the same encoding, a count and then the types, so one loop reads
    // both: side 0 the parameters, side 1 the results.
    for (int32_t side = 0; side < 2; ++side) {
      uint32_t n = 0;
      if (!readCount(ps, n, MAX_PARAMS, "parameters")) return false;
      std::vector<wasmType_t>& list = side == 0 ? type.params : type.results;
      for (uint32_t k = 0; k < n; ++k) {
        wasmType_t t = WT_NONE;
        if (!readValueType(ps, t)) return false;
        list.push_back(t);
      }
    }
    // A new signature is its own canonical type. Otherwise the first match supplies it: if types 0
    // and 2 are both (i32) -> (), type 2 gets canonical 0, and a later equal type also stops at 0.
    type.canonical = i;
    for (uint32_t k = 0; k < i; ++k) {
      if (m.types[k].params == type.params && m.types[k].results == type.results) {
        type.canonical = m.types[k].canonical;
        break;
      }
    }
    m.types.push_back(std::move(type));
  }
  return true;
}

bool parseImports(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_FUNCTIONS, "imports")) return false;
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    wasmImport_t import;
    uint8_t kind = 0;
    if (!ps.r.name(import.module) || !ps.r.name(import.name) || !ps.r.u8(kind)) return false;
    switch (kind) {
      case 0:
        if (!ps.r.u32(import.type)) return false;
        // The type section ranks before this one, so types is complete by now; without a type
        // section it is empty and every index fails.
        if (import.type >= m.types.size()) return ps.r.fail("import of an unknown type");
        // Appended together with the import, so entry i of functionTypes belongs to import i.
        // parseFunctions adds the defined functions behind them.
        m.functionTypes.push_back(import.type);
        m.imports.push_back(std::move(import));
        break;
      case 1: return refuse(ps, "an imported table ('" + import.name + "')");
      case 2: return refuse(ps, "an imported memory ('" + import.name + "'): link without --import-memory");
      case 3: return refuse(ps, "an imported global ('" + import.name + "')");
      case 4: return refuse(ps, "an imported exception tag ('" + import.name + "'): exceptions");
      default: return ps.r.fail("unknown import kind");
    }
  }
  return true;
}

// Adds the defined functions' types after the imports', which fixes the index space: with 2
// imports the first defined function is index 2.
bool parseFunctions(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_FUNCTIONS, "functions")) return false;
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0;
    if (!ps.r.u32(type)) return false;
    if (type >= m.types.size()) return ps.r.fail("function of an unknown type");
    m.functionTypes.push_back(type);
  }
  // parseCode requires this many bodies. Without a function section it stays 0, and a code section
  // may then hold no bodies.
  ps.declaredFunctions = count;
  ps.sawFunctionSection = true;
  return true;
}

bool parseTable(parser_t& ps) {
  uint32_t count = 0;
  // The limit is far above the one table accepted, so that a module with two tables reaches the
  // refusal below and is called unsupported, not malformed.
  if (!readCount(ps, count, 100, "tables")) return false;
  if (count > 1) return refuse(ps, "more than one table (reference types)");
  wasmModule_t& m = *ps.module;
  if (count == 1) {
    wasmType_t type = WT_NONE;
    if (!readValueType(ps, type)) return false;
    if (type != WT_FUNCREF) return refuse(ps, "a table of external references");
    uint32_t minimum = 0;
    if (!readLimits(ps, minimum, false)) return false;
    if (minimum > WASM_MAX_TABLE) return refuse(ps, "a function table of more than 65536 entries");
    m.hasTable = true;
    // The table has its minimum size; the maximum was dropped by readLimits. Element segments are
    // checked against this number.
    m.tableSize = minimum;
  }
  return true;
}

bool parseMemory(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, 100, "memories")) return false;
  if (count > 1) return refuse(ps, "more than one memory");
  wasmModule_t& m = *ps.module;
  // A section that declares no memory leaves hasMemory false, the same as no section at all.
  if (count == 1) {
    uint32_t pages = 0;
    if (!readLimits(ps, pages, true)) return false;
    // Compares the initial size only, and a memory of exactly maxMemoryPages is accepted. A
    // declared maximum above the option does not matter.
    if (pages > static_cast<uint32_t>(ps.options->maxMemoryPages)) {
      char text[96];
      std::snprintf(text, sizeof(text), "a memory of %u pages (at most %d allowed)", pages, ps.options->maxMemoryPages);
      return refuse(ps, text);
    }
    m.hasMemory = true;
    m.memoryPages = pages;
  }
  return true;
}

bool parseGlobals(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_GLOBALS, "globals")) return false;
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    wasmType_t type = WT_NONE;
    uint8_t mutability = 0;
    if (!readValueType(ps, type) || !ps.r.u8(mutability)) return false;
    if (mutability > 1) return ps.r.fail("bad global mutability");
    // The type is refused before the initial value is read, so readConstant is asked here only for
    // i32 or f32, the two kinds that fit initBits.
    if (type == WT_I64) return refuse(ps, "a 64-bit integer global");
    if (type == WT_F64) return refuse(ps, "a double-precision global");
    if (type != WT_I32 && type != WT_F32) return refuse(ps, "a global that is not i32 or f32");
    wasmGlobal_t global{type, mutability == 1, 0};
    // Floats are kept as their raw pattern: an f32 of 1.0 gives initBits 0x3f800000.
    if (!readConstant(ps, type, global.initBits)) return false;
    m.globals.push_back(global);
  }
  return true;
}

bool parseExports(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_FUNCTIONS, "exports")) return false;
  wasmModule_t& m = *ps.module;
  // Names must be unique across all kinds, while functionExports records functions alone; a memory
  // and a function with the same name are caught through this list.
  std::vector<std::string> seen;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    uint8_t kind = 0;
    uint32_t index = 0;
    if (!ps.r.name(name) || !ps.r.u8(kind) || !ps.r.u32(index)) return false;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return ps.r.fail("duplicate export '" + name + "'");
    seen.push_back(name);
    switch (kind) {
      case 0:
        // The index counts imports too, so an imported function can be exported again.
        if (index >= m.functionTypes.size()) return ps.r.fail("export of an unknown function");
        m.functionExports[name] = index;
        break;
      case 1:
        // Exports of tables, memories and globals are checked for existence and then forgotten;
        // only functions are recorded.
        if (index != 0 || !m.hasTable) return ps.r.fail("export of an unknown table");
        break;
      case 2:
        if (index != 0 || !m.hasMemory) return ps.r.fail("export of an unknown memory");
        break;
      case 3:
        if (index >= m.globals.size()) return ps.r.fail("export of an unknown global");
        break;
      default: return ps.r.fail("unknown export kind");
    }
  }
  return true;
}

bool parseElements(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_SEGMENTS, "element segments")) return false;
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t flags = 0;
    if (!ps.r.u32(flags)) return false;
    // Form 0 goes straight to the offset. Form 2 adds a table index before the offset and an
    // element kind byte after it, which is why flags is tested twice below.
    if (flags != 0 && flags != 2) {
      return refuse(ps, "an element segment of form " + std::to_string(flags) + " (bulk memory or reference types)");
    }
    if (flags == 2) {
      uint32_t table = 0;
      if (!ps.r.u32(table)) return false;
      if (table != 0) return ps.r.fail("element segment for an unknown table");
    }
    wasmElement_t element;
    if (!readConstant(ps, WT_I32, element.offset)) return false;
    if (flags == 2) {
      uint8_t kind = 0;
      if (!ps.r.u8(kind)) return false;
      if (kind != 0) return ps.r.fail("unknown element kind");
    }
    uint32_t n = 0;
    if (!readCount(ps, n, WASM_MAX_TABLE, "table elements")) return false;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t function = 0;
      if (!ps.r.u32(function)) return false;
      if (function >= m.functionTypes.size()) return ps.r.fail("element names an unknown function");
      element.functions.push_back(function);
    }
    if (!m.hasTable) return ps.r.fail("element segment without a table");
    // Added in 64 bits because a 32-bit sum could wrap: offset 0xffffffff with 1 element would
    // come out as 0 and pass. An empty segment exactly at the table's end is accepted.
    if (static_cast<uint64_t>(element.offset) + n > m.tableSize) {
      return refuse(ps, "an element segment beyond the table's size");
    }
    m.elements.push_back(std::move(element));
  }
  return true;
}

bool parseCode(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_FUNCTIONS, "function bodies")) return false;
  // Bodies carry no index of their own. Body i belongs to defined function i, so unequal counts
  // would leave a type without code or code without a type.
  if (count != ps.declaredFunctions) return ps.r.fail("function and code section counts differ");
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!ps.r.u32(size)) return false;
    // Even the smallest body has a locals count and an end, so a size of 0 is malformed. Checking
    // against the section's remaining bytes keeps the range below inside the input.
    if (size == 0 || size > static_cast<uint32_t>(ps.r.end - ps.r.p)) return ps.r.fail("bad function body size");
    // The range points into the caller's bytes, not a copy, so the input must stay alive as long
    // as the module record is used.
    m.bodies.push_back(wasmBody_t{ps.r.p, ps.r.p + size});
    ps.r.p += size;
  }
  ps.sawCodeSection = true;
  return true;
}

bool parseData(parser_t& ps) {
  uint32_t count = 0;
  if (!readCount(ps, count, MAX_SEGMENTS, "data segments")) return false;
  // Applies when a data section is present; Wasm2Kvm_ParseModule compares again at the end for the
  // case where the section is missing.
  if (ps.sawDataCount && count != ps.dataCount) return ps.r.fail("data count and data section differ");
  wasmModule_t& m = *ps.module;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t flags = 0;
    if (!ps.r.u32(flags)) return false;
    if (flags == 1) return refuse(ps, "a passive data segment (bulk memory)");
    if (flags != 0 && flags != 2) return ps.r.fail("unknown data segment form");
    if (flags == 2) {
      uint32_t memory = 0;
      if (!ps.r.u32(memory)) return false;
      if (memory != 0) return ps.r.fail("data segment for an unknown memory");
    }
    wasmData_t segment{};
    if (!readConstant(ps, WT_I32, segment.offset)) return false;
    if (!ps.r.u32(segment.size)) return false;
    if (segment.size > static_cast<uint32_t>(ps.r.end - ps.r.p)) return ps.r.fail("data segment runs past its section");
    // Points into the input as the function bodies do, with the same lifetime requirement.
    segment.bytes = ps.r.p;
    ps.r.p += segment.size;
    if (!m.hasMemory) return ps.r.fail("data segment without a memory");
    // Both sides are 64-bit, since 65536 pages alone would make 2^32 bytes. With one page, offset
    // 65530 and size 6 ends at 65536 and passes; size 7 is refused.
    if (static_cast<uint64_t>(segment.offset) + segment.size > static_cast<uint64_t>(m.memoryPages) * WASM_PAGE_BYTES) {
      return refuse(ps, "a data segment outside the memory");
    }
    m.data.push_back(segment);
  }
  return true;
}

// The name section is advisory: a malformed one is ignored, as engines do.
void parseNames(parser_t& ps, const uint8_t* end) {
  // A separate reader with its own error string keeps a failure in here away from ps.error, so the
  // parse goes on.
  std::string ignored;
  wasmReader_t r{ps.r.p, end, ps.r.fileStart, &ignored};
  while (!r.atEnd() && ignored.empty()) {
    uint8_t id = 0;
    uint32_t size = 0;
    if (!r.u8(id) || !r.u32(size) || size > static_cast<uint32_t>(r.end - r.p)) return;
    const uint8_t* next = r.p + size;
    // Subsection 1 holds the function names; other subsections are stepped over by the jump to
    // next.
    if (id == 1) {
      wasmReader_t sub{r.p, next, r.fileStart, &ignored};
      uint32_t count = 0;
      if (!sub.u32(count)) return;
      for (uint32_t i = 0; i < count && ignored.empty(); ++i) {
        uint32_t index = 0;
        std::string name;
        // Names read before the damage are kept. The failed read also filled ignored, which ends
        // the outer loop.
        if (!sub.u32(index) || !sub.name(name)) break;
        // The index is not compared with the number of functions. A repeated index keeps the last
        // name.
        ps.module->functionNames[index] = name;
      }
    }
    r.p = next;
  }
}

bool parseSection(parser_t& ps, uint8_t id, const uint8_t* end) {
  switch (id) {
    case SEC_TYPE: return parseTypes(ps);
    case SEC_IMPORT: return parseImports(ps);
    case SEC_FUNCTION: return parseFunctions(ps);
    case SEC_TABLE: return parseTable(ps);
    case SEC_MEMORY: return parseMemory(ps);
    case SEC_GLOBAL: return parseGlobals(ps);
    case SEC_EXPORT: return parseExports(ps);
    case SEC_START: return refuse(ps, "a start function");
    case SEC_ELEMENT: return parseElements(ps);
    case SEC_CODE: return parseCode(ps);
    case SEC_DATA: return parseData(ps);
    // The count is held back until the data section, or the end of the module, gives something to
    // compare it with.
    case SEC_DATA_COUNT: ps.sawDataCount = true; return ps.r.u32(ps.dataCount);
    case SEC_TAG: return refuse(ps, "an exception tag section (exceptions)");
    case SEC_CUSTOM: {
      std::string name;
      if (!ps.r.name(name)) return false;
      if (name == "name") parseNames(ps, end);
      // Skips whatever the custom section holds, so that the caller's check that the section was
      // fully consumed succeeds.
      ps.r.p = end;
      return true;
    }
    default: return ps.r.fail("unknown section");
  }
}

}  // namespace

const char* Wasm2Kvm_TypeName(wasmType_t type) {
  switch (type) {
    case WT_I32: return "i32";
    case WT_I64: return "i64";
    case WT_F32: return "f32";
    case WT_F64: return "f64";
    case WT_V128: return "v128";
    case WT_FUNCREF: return "funcref";
    case WT_EXTERNREF: return "externref";
    case WT_UNKNOWN: return "any";
    // WT_NONE ends up here, which reads naturally in a message about an empty block type.
    default: return "nothing";
  }
}

// clang-format off
const char* Wasm2Kvm_OpcodeName(uint8_t op) {
  // Indexed by the opcode itself, so each nullptr keeps a gap in the numbering and must stay.
  // Removing one would shift every later name.
  static const char* const names[] = {
      "unreachable", "nop", "block", "loop", "if", "else", "try", "catch", "throw", "rethrow", nullptr, "end", "br",
      "br_if", "br_table", "return", "call", "call_indirect", "return_call", "return_call_indirect", nullptr,
      nullptr, nullptr, nullptr, "delegate", "catch_all", "drop", "select", "select", nullptr, nullptr, nullptr,
      "local.get", "local.set", "local.tee", "global.get", "global.set", "table.get", "table.set", nullptr,
      "i32.load", "i64.load", "f32.load", "f64.load", "i32.load8_s", "i32.load8_u", "i32.load16_s", "i32.load16_u",
      "i64.load8_s", "i64.load8_u", "i64.load16_s", "i64.load16_u", "i64.load32_s", "i64.load32_u", "i32.store",
      "i64.store", "f32.store", "f64.store", "i32.store8", "i32.store16", "i64.store8", "i64.store16", "i64.store32",
      "memory.size", "memory.grow", "i32.const", "i64.const", "f32.const", "f64.const", "i32.eqz", "i32.eq",
      "i32.ne", "i32.lt_s", "i32.lt_u", "i32.gt_s", "i32.gt_u", "i32.le_s", "i32.le_u", "i32.ge_s", "i32.ge_u",
      "i64.eqz", "i64.eq", "i64.ne", "i64.lt_s", "i64.lt_u", "i64.gt_s", "i64.gt_u", "i64.le_s", "i64.le_u",
      "i64.ge_s", "i64.ge_u", "f32.eq", "f32.ne", "f32.lt", "f32.gt", "f32.le", "f32.ge", "f64.eq", "f64.ne",
      "f64.lt", "f64.gt", "f64.le", "f64.ge", "i32.clz", "i32.ctz", "i32.popcnt", "i32.add", "i32.sub", "i32.mul",
      "i32.div_s", "i32.div_u", "i32.rem_s", "i32.rem_u", "i32.and", "i32.or", "i32.xor", "i32.shl", "i32.shr_s",
      "i32.shr_u", "i32.rotl", "i32.rotr", "i64.clz", "i64.ctz", "i64.popcnt", "i64.add", "i64.sub", "i64.mul",
      "i64.div_s", "i64.div_u", "i64.rem_s", "i64.rem_u", "i64.and", "i64.or", "i64.xor", "i64.shl", "i64.shr_s",
      "i64.shr_u", "i64.rotl", "i64.rotr", "f32.abs", "f32.neg", "f32.ceil", "f32.floor", "f32.trunc", "f32.nearest",
      "f32.sqrt", "f32.add", "f32.sub", "f32.mul", "f32.div", "f32.min", "f32.max", "f32.copysign", "f64.abs",
      "f64.neg", "f64.ceil", "f64.floor", "f64.trunc", "f64.nearest", "f64.sqrt", "f64.add", "f64.sub", "f64.mul",
      "f64.div", "f64.min", "f64.max", "f64.copysign", "i32.wrap_i64", "i32.trunc_f32_s", "i32.trunc_f32_u",
      "i32.trunc_f64_s", "i32.trunc_f64_u", "i64.extend_i32_s", "i64.extend_i32_u", "i64.trunc_f32_s",
      "i64.trunc_f32_u", "i64.trunc_f64_s", "i64.trunc_f64_u", "f32.convert_i32_s", "f32.convert_i32_u",
      "f32.convert_i64_s", "f32.convert_i64_u", "f32.demote_f64", "f64.convert_i32_s", "f64.convert_i32_u",
      "f64.convert_i64_s", "f64.convert_i64_u", "f64.promote_f32", "i32.reinterpret_f32", "i64.reinterpret_f64",
      "f32.reinterpret_i32", "f64.reinterpret_i64", "i32.extend8_s", "i32.extend16_s", "i64.extend8_s",
      "i64.extend16_s", "i64.extend32_s",
  };
  // Catches a missing or surplus entry, but not two names in the wrong order.
  static_assert(sizeof(names) / sizeof(names[0]) == 0xc5, "one name per opcode up to i64.extend32_s");
  return op < 0xc5 && names[op] ? names[op] : nullptr;
}
// clang-format on

std::string Wasm2Kvm_FunctionLabel(const wasmModule_t& module, uint32_t index) {
  const auto named = module.functionNames.find(index);
  // An empty name from the name section would make a useless label, so it falls back to the
  // number.
  if (named != module.functionNames.end() && !named->second.empty()) {
    return "'" + named->second + "'";
  }
  return "#" + std::to_string(index);
}

bool Wasm2Kvm_ParseModule(std::span<const uint8_t> wasm, const wasm2kvmOptions_t& options, wasmModule_t& module,
                          std::string& error) {
  // Clears what an earlier parse left in the record. error is not cleared, and fail and refuse
  // keep a message that is already there, so callers should pass an empty string.
  module = wasmModule_t{};
  module.fileStart = wasm.data();
  parser_t ps{wasmReader_t{wasm.data(), wasm.data() + wasm.size(), wasm.data(), &error}, &module, &options, &error};

  uint32_t magic = 0, version = 0;
  if (!ps.r.word(magic) || !ps.r.word(version)) return false;
  // word reads little-endian, so the file's bytes 00 61 73 6d arrive as 0x6d736100.
  if (magic != 0x6d736100u) return ps.r.fail("no WebAssembly magic number");
  if (version != 1) return ps.r.fail("unknown binary version");

  int32_t lastRank = 0;
  while (!ps.r.atEnd()) {
    uint8_t id = 0;
    uint32_t size = 0;
    if (!ps.r.u8(id) || !ps.r.u32(size)) return false;
    if (size > static_cast<uint32_t>(ps.r.end - ps.r.p)) return ps.r.fail("section runs past the end of the file");
    const int32_t rank = sectionRank(id);
    if (id != SEC_CUSTOM && rank == 0) return ps.r.fail("unknown section");
    if (rank != 0) {
      // Ranks start at 1 and must strictly rise, which rejects repeats as well: a data count
      // section (11) after the code section (12) fails. Custom sections have rank 0 and leave
      // lastRank alone, so they may stand anywhere.
      if (rank <= lastRank) return ps.r.fail("section out of order or repeated");
      lastRank = rank;
    }
    const uint8_t* const sectionEnd = ps.r.p + size;
    const uint8_t* const fileEnd = ps.r.end;
    // Narrows the shared reader so that reads inside a section stop at its boundary and cannot
    // take bytes of the next one. It is widened again below once the section has succeeded.
    ps.r.end = sectionEnd;
    if (!parseSection(ps, id, sectionEnd)) return false;
    // Reads cannot pass the narrowed end, so a difference here means bytes were left over after
    // the section's last item.
    if (ps.r.p != sectionEnd) return ps.r.fail("section size does not match its contents");
    ps.r.end = fileEnd;
  }
  // A function section with no entries needs no code section.
  if (ps.sawFunctionSection && ps.declaredFunctions > 0 && !ps.sawCodeSection) {
    return ps.r.fail("functions without a code section");
  }
  // Reached with a difference when a nonzero data count was given and no data section followed.
  if (ps.sawDataCount && ps.dataCount != module.data.size()) return ps.r.fail("data count and data section differ");
  return true;
}

bool isTranslatableValueType(uint8_t type) { return type == WT_I32 || type == WT_I64 || type == WT_F32; }

namespace {

// The numeric instructions that take or make a double, which the translator refuses.
bool isDoubleOp(uint8_t op) {
  // The ranges follow the opcode order: f64 comparisons, f64 arithmetic, then single conversions.
  // 0xbc and 0xbe lie between the last ones but reinterpret between i32 and f32, so they are left
  // out.
  return (op >= 0x61 && op <= 0x66) || (op >= 0x99 && op <= 0xa6) || op == 0xaa || op == 0xab || op == 0xb0 ||
         op == 0xb1 || (op >= 0xb6 && op <= 0xbb) || op == 0xbd || op == 0xbf;
}

}  // namespace

// insn may be reused from call to call. Only depths is cleared, so index and constValue hold
// values of an earlier instruction unless this opcode sets them. After a false return the reader
// may stand in the middle of the instruction, and error may still be empty because refusals here
// write no message.
bool decodeWasmInsn(wasmReader_t& r, wasmInsn_t& insn, bool translatableOnly) {
  insn.start = r.p;
  insn.depths.clear();
  if (!r.u8(insn.op)) return false;
  uint32_t a = 0, b = 0;
  bool ok = true;
  switch (insn.op) {
    case 0x02:
    case 0x03:
    case 0x04: {
      if (r.atEnd()) return false;
      const uint8_t type = *r.p;
      // The type byte is only peeked at, since it may instead be the first byte of a type index,
      // which has to be read from its start.
      if (type == 0x40 || (translatableOnly ? isTranslatableValueType(type) : type >= 0x6f && type <= 0x7f)) {
        ++r.p;
      } else {
        // A type index is encoded as a signed 33-bit number, so that every 32-bit index stays
        // non-negative; that takes at most (33 + 6) / 7 = 5 bytes. It is stepped over, not stored
        // in insn.
        int64_t index = 0;
        ok = r.sleb(33, index);
      }
      break;
    }
    case 0x0c:
    case 0x0d:
    case 0x10:
    case 0x20:
    case 0x21:
    case 0x22: ok = r.u32(insn.index); break;
    case 0x0e: {
      uint32_t count = 0;
      // The bound comes before the resize, so a huge count cannot cause a huge allocation.
      if (!r.u32(count) || count > WASM_MAX_TABLE) return false;
      // The default target follows the listed ones: a count of 2 gives 3 depths, the default at
      // index 2.
      insn.depths.resize(count + 1);
      for (uint32_t& depth : insn.depths) {
        if (!r.u32(depth)) return false;
      }
      break;
    }
    case 0x23:
    // A global's index is read to get past it and is not put in insn.index.
    case 0x24: ok = r.u32(a); break;
    case 0x11: ok = r.u32(a) && r.u32(b); break;
    case 0x1c: {
      uint32_t count = 0;
      if (!r.u32(count) || count > 1 || (translatableOnly && count != 1)) return false;
      for (uint32_t k = 0; k < count && ok; ++k) {
        uint8_t type = 0;
        ok = r.u8(type) && (!translatableOnly || isTranslatableValueType(type));
      }
      break;
    }
    case 0x3f:
    case 0x40: {
      if (translatableOnly && insn.op == 0x40) return false;
      uint8_t zero = 0;
      ok = r.u8(zero);
      break;
    }
    case 0x41: {
      int32_t value = 0;
      ok = r.s32(value);
      insn.constValue = static_cast<uint32_t>(value);
      break;
    }
    case 0x42: {
      int64_t value = 0;
      ok = r.sleb(64, value);
      break;
    }
    case 0x43: ok = r.word(a); break;
    case 0x44:
      if (translatableOnly) return false;
      ok = r.word(a) && r.word(b);
      break;
    // Sub-opcodes 0 to 7, the saturating truncations, have no further immediates, so the
    // instruction ends here. The later ones can carry operands this function does not step over.
    case 0xfc: ok = r.u32(a) && a <= 7; break;
    default:
      // Loads and stores carry two immediates, the alignment and the offset; 0x2b and 0x39 are the
      // f64 load and store.
      if (insn.op >= 0x28 && insn.op <= 0x3e) {
        if (translatableOnly && (insn.op == 0x2b || insn.op == 0x39)) return false;
        ok = r.u32(a) && r.u32(b);
      } else {
        // What is left has no immediates. An opcode outside this list gives false, because its
        // length is unknown and decoding could not continue after it.
        ok = insn.op <= 0x01 || insn.op == 0x05 || insn.op == 0x0b || insn.op == 0x0f || insn.op == 0x1a ||
             insn.op == 0x1b || (insn.op >= 0x45 && insn.op <= 0xc4 && !(translatableOnly && isDoubleOp(insn.op)));
      }
  }
  // start to end covers the opcode and its immediates, so a pass can copy the instruction
  // unchanged. The range is meaningful only when true is returned.
  insn.end = r.p;
  return ok;
}
