// Replaces calls to small functions of the module by the callee's body, in the
// WebAssembly, before a function is translated: a module call passes its
// arguments, locals and return position through module-stack frames, which
// costs far more than the few instructions of a small callee, and every later
// analysis (comparisons as branches, reads before assignment, alignment) then
// sees the callee's code in its caller.
//
// An inlined body becomes a block of the callee's result type: its parameters
// and locals become locals of the caller, the parameters taken from the value
// stack in reverse order, the other locals zeroed at each entry unless no read
// can come before an assignment; a `return` becomes a branch to the block's end
// (branches to the callee's own function level already land there, as the
// block stands where the function level was). A callee may be inlined into
// itself, as far as the nesting limit. The callee itself stays: it may be
// exported, called indirectly or from elsewhere.
// Calls only the C++ library.
#include <algorithm>
#include <vector>

#include "wasm2kvm_local.h"

namespace {

// Instructions (its final end not counted) of a callee that may be inlined.
constexpr uint32_t MAX_CALLEE_INSTRUCTIONS = 40;
// Inlined bodies inside inlined bodies, the caller's own body not counted: a
// recursive function is unrolled this many levels into itself. Four levels
// against three took an interpreted doubly recursive function from about 0.216
// to 0.205 ms (fewer module calls, each a frame reserved, tested and released),
// but the same module compiled for PowerPC from about 0.198 to 0.205 ms (run
// under the emulator); five interpreted as four, six and seven slower.
constexpr int32_t MAX_INLINE_DEPTH = 3;
// Instructions inlining may add to one function: at most its own size, and
// this much for a small one.
constexpr uint32_t MIN_GROWTH_INSTRUCTIONS = 256;
// Locals inlining may add to one function: they make its frame larger at every
// call, a cost a deep recursion pays at each level (the modules seen need at
// most some twenty).
constexpr uint32_t MAX_ADDED_LOCALS = 128;
// Locals a callee may have (its parameters too).
constexpr uint32_t MAX_CALLEE_LOCALS = 64;

using insn_t = wasmInsn_t;

// Reads only what the translator accepts: the function is otherwise left as it
// is and the translator says why.
bool decode(wasmReader_t& r, insn_t& insn) { return decodeWasmInsn(r, insn, true); }

// The locals' declarations at the start of a body: their types, after the
// parameters'. False when they are outside what the translator accepts.
bool readLocals(wasmReader_t& r, uint32_t limit, std::vector<wasmType_t>& types) {
  uint32_t groups = 0;
  if (!r.u32(groups)) return false;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t count = 0;
    uint8_t type = 0;
    if (!r.u32(count) || !r.u8(type) || !isTranslatableValueType(type)) return false;
    if (count > limit || types.size() + count > limit) return false;
    types.insert(types.end(), count, static_cast<wasmType_t>(type));
  }
  return true;
}

// A function that may be inlined, as found once.
struct callee_t {
  bool inlinable = false;
  uint32_t params = 0;
  std::vector<wasmType_t> localTypes;  // parameters first
  std::vector<bool> needsZero;         // a local some read can reach before any assignment
  std::vector<bool> written;           // a local the body sets or tees
  uint8_t blockType = 0x40;            // its result's type, or none
  uint32_t instructions = 0;
  const uint8_t* code = nullptr;       // its instructions, up to and with the final end
  const uint8_t* codeEnd = nullptr;
};

// Reads a defined function's body and decides whether it may be inlined: small,
// well formed as far as the inliner reads it, every branch within its own body,
// every local declared. Which locals need their zero is found on the way: the
// locals assigned on every path to a point are known at each block's entry; a
// block or if's end keeps only its entry's (a branch may have skipped the
// rest), a loop's end its body's (only falling through leaves a loop).
callee_t examine(const wasmModule_t& m, uint32_t defined) {
  callee_t c;
  const uint32_t index = static_cast<uint32_t>(m.imports.size()) + defined;
  const wasmFuncType_t& type = m.types[m.functionTypes[index]];
  if (type.results.size() > 1) return c;
  for (const wasmType_t p : type.params) {
    if (!isTranslatableValueType(p)) return c;
  }
  if (!type.results.empty()) {
    if (!isTranslatableValueType(type.results[0])) return c;
    c.blockType = type.results[0];
  }
  std::string error;
  wasmReader_t r{m.bodies[defined].start, m.bodies[defined].end, m.fileStart, &error};
  c.localTypes = type.params;
  c.params = static_cast<uint32_t>(type.params.size());
  if (c.params > MAX_CALLEE_LOCALS || !readLocals(r, MAX_CALLEE_LOCALS, c.localTypes)) return c;
  const size_t count = c.localTypes.size();
  c.needsZero.assign(count, false);
  c.written.assign(count, false);
  std::vector<bool> assigned(count, false);
  std::fill(assigned.begin(), assigned.begin() + c.params, true);
  struct open_t {
    uint8_t op;
    std::vector<bool> atEntry;
  };
  std::vector<open_t> open;
  c.code = r.p;
  insn_t insn;
  uint32_t instructions = 0;
  for (;;) {
    if (!decode(r, insn)) return c;
    const uint32_t depth = static_cast<uint32_t>(open.size());
    switch (insn.op) {
      case 0x02:
      case 0x03:
      case 0x04: open.push_back(open_t{insn.op, assigned}); break;
      case 0x05:
        if (open.empty() || open.back().op != 0x04) return c;
        open.back().op = 0x05;
        assigned = open.back().atEntry;
        break;
      case 0x0b:
        if (open.empty()) {
          if (!r.atEnd()) return c;
          c.codeEnd = r.p;
          c.instructions = instructions;
          c.inlinable = true;
          return c;
        }
        if (open.back().op != 0x03) assigned = open.back().atEntry;
        open.pop_back();
        break;
      case 0x0c:
      case 0x0d:
        if (insn.index > depth) return c;
        break;
      case 0x0e:
        for (const uint32_t d : insn.depths) {
          if (d > depth) return c;
        }
        break;
      case 0x10:
        if (insn.index >= m.functionTypes.size()) return c;
        break;
      case 0x20:
        if (insn.index >= count) return c;
        if (!assigned[insn.index]) c.needsZero[insn.index] = true;
        break;
      case 0x21:
      case 0x22:
        if (insn.index >= count) return c;
        assigned[insn.index] = true;
        c.written[insn.index] = true;
        break;
      default: break;
    }
    if (++instructions > MAX_CALLEE_INSTRUCTIONS) return c;
  }
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

void putLocalOp(std::vector<uint8_t>& out, uint8_t op, uint32_t local) {
  out.push_back(op);
  putU32(out, local);
}

// A value pushed by one local.get or constant, its bytes at [start, end) of
// the output: a local read is an argument an inlined body may read in place of
// its parameter, a constant one it leaves where it is but may look past.
struct push_t {
  size_t start;
  size_t end;
  bool isLocal;
  uint32_t local;
};

struct inliner_t {
  const wasmModule_t* m;
  std::vector<callee_t>* callees;
  std::vector<uint8_t> out;
  // The plain pushes the output ends with, one after another: the arguments a
  // call may leave in place.
  std::vector<push_t> pushes;
  std::vector<wasmType_t> own;    // the caller's own locals' types
  std::vector<wasmType_t> added;  // the caller's new locals
  uint32_t firstAdded = 0;        // the index of the first
  // Per type, the new locals, and how many of them the inlined bodies open
  // around the current point use: bodies one after another share locals.
  std::vector<uint32_t> pool[3];
  uint32_t inUse[3] = {0, 0, 0};
  uint32_t budget = 0;  // instructions still allowed in
  std::vector<uint32_t> chain;
  bool inlinedAny = false;
};

int32_t typeSlot(wasmType_t type) { return type == WT_I32 ? 0 : type == WT_I64 ? 1 : 2; }

uint32_t takeLocal(inliner_t& in, wasmType_t type) {
  const int32_t slot = typeSlot(type);
  std::vector<uint32_t>& pool = in.pool[slot];
  if (in.inUse[slot] == pool.size()) {
    pool.push_back(in.firstAdded + static_cast<uint32_t>(in.added.size()));
    in.added.push_back(type);
  }
  return pool[in.inUse[slot]++];
}

bool copyCode(inliner_t& in, const uint8_t* code, const uint8_t* end, const std::vector<uint32_t>* localMap);

wasmType_t localType(const inliner_t& in, uint32_t local) {
  if (local < in.firstAdded) return in.own[local];
  return local - in.firstAdded < in.added.size() ? in.added[local - in.firstAdded] : WT_NONE;
}

// Whether the pushed value is a local of the type the parameter reads.
bool pushFits(const inliner_t& in, const push_t& push, wasmType_t type) {
  return push.isLocal && localType(in, push.local) == type;
}

// Whether a call to defined function `defined` is inlined where the copying stands.
bool mayInline(const inliner_t& in, uint32_t defined) {
  const callee_t& c = (*in.callees)[defined];
  if (!c.inlinable) return false;
  if (static_cast<int32_t>(in.chain.size()) > MAX_INLINE_DEPTH) return false;
  if (c.instructions + 2 * c.localTypes.size() + 2 > in.budget) return false;
  return in.added.size() + c.localTypes.size() <= MAX_ADDED_LOCALS;
}

void inlineCall(inliner_t& in, uint32_t defined) {
  const callee_t& c = (*in.callees)[defined];
  in.budget -= c.instructions + 2 * static_cast<uint32_t>(c.localTypes.size()) + 2;
  in.inlinedAny = true;
  uint32_t used[3] = {in.inUse[0], in.inUse[1], in.inUse[2]};
  // A parameter the body never writes, whose argument is a plain local read, is
  // read in place: the copy into a new local and the read straight back cost
  // more than many a callee's own work. Nothing the body runs can write that
  // local (it writes only its own), so its value is the argument's throughout.
  // Only the arguments at the top of the stack can be taken out of the output;
  // the others are pushed again in their order. Constants stay copies: read in
  // place as well, together with locals, they made compiled inflate 13% slower
  // (either alone changed nothing there).
  const uint32_t trailing = std::min<uint32_t>(c.params, static_cast<uint32_t>(in.pushes.size()));
  const uint32_t firstTrailing = c.params - trailing;
  std::vector<push_t> args(in.pushes.end() - trailing, in.pushes.end());
  std::vector<bool> inPlace(c.params, false);
  bool anyInPlace = false;
  for (uint32_t k = 0; k < trailing; ++k) {
    const uint32_t p = firstTrailing + k;
    inPlace[p] = !c.written[p] && pushFits(in, args[k], c.localTypes[p]);
    anyInPlace = anyInPlace || inPlace[p];
  }
  std::vector<uint32_t> localMap(c.localTypes.size());
  if (anyInPlace) {
    const std::vector<uint8_t> tail(in.out.begin() + static_cast<std::ptrdiff_t>(args[0].start), in.out.end());
    const size_t base = args[0].start;
    in.out.resize(base);
    for (uint32_t k = 0; k < trailing; ++k) {
      const uint32_t p = firstTrailing + k;
      const auto from = tail.begin() + static_cast<std::ptrdiff_t>(args[k].start - base);
      const auto to = tail.begin() + static_cast<std::ptrdiff_t>(args[k].end - base);
      if (inPlace[p]) {
        localMap[p] = args[k].local;
      } else {
        in.out.insert(in.out.end(), from, to);
      }
    }
  }
  in.pushes.clear();
  for (size_t k = 0; k < c.localTypes.size(); ++k) {
    if (k >= c.params || !inPlace[k]) localMap[k] = takeLocal(in, c.localTypes[k]);
  }
  for (uint32_t p = c.params; p-- > 0;) {
    if (!inPlace[p]) putLocalOp(in.out, 0x21, localMap[p]);
  }
  for (size_t k = c.params; k < c.localTypes.size(); ++k) {
    if (!c.needsZero[k]) continue;
    switch (c.localTypes[k]) {
      case WT_I32: in.out.insert(in.out.end(), {0x41, 0x00}); break;
      case WT_I64: in.out.insert(in.out.end(), {0x42, 0x00}); break;
      default: in.out.insert(in.out.end(), {0x43, 0x00, 0x00, 0x00, 0x00}); break;
    }
    putLocalOp(in.out, 0x21, localMap[k]);
  }
  in.out.push_back(0x02);
  in.out.push_back(c.blockType);
  in.chain.push_back(defined);
  copyCode(in, c.code, c.codeEnd, &localMap);  // its final end closes the block
  in.chain.pop_back();
  in.pushes.clear();
  std::copy(std::begin(used), std::end(used), std::begin(in.inUse));
}

// Copies instructions, inlining the calls it may. With a local map the code is
// an inlined body (checked by examine()): its locals are renamed, its returns
// become branches to its block's end. Without one it is the caller's own, read
// here for the first time: false for anything decode() does not know.
bool copyCode(inliner_t& in, const uint8_t* code, const uint8_t* end, const std::vector<uint32_t>* localMap) {
  std::string error;
  wasmReader_t r{code, end, in.m->fileStart, &error};
  const uint32_t imports = static_cast<uint32_t>(in.m->imports.size());
  const uint32_t functions = static_cast<uint32_t>(in.m->functionTypes.size());
  uint32_t depth = 0;
  insn_t insn;
  while (!r.atEnd()) {
    if (!decode(r, insn)) return false;
    switch (insn.op) {
      case 0x02:
      case 0x03:
      case 0x04: ++depth; break;
      case 0x0b: --depth; break;  // the final end makes it wrap: nothing follows
      default: break;
    }
    const size_t start = in.out.size();
    if (localMap != nullptr && insn.op >= 0x20 && insn.op <= 0x22) {
      const uint32_t local = (*localMap)[insn.index];
      putLocalOp(in.out, insn.op, local);
      if (insn.op == 0x20) {
        in.pushes.push_back(push_t{start, in.out.size(), true, local});
      } else {
        in.pushes.clear();
      }
      continue;
    }
    if (localMap != nullptr && insn.op == 0x0f) {
      putLocalOp(in.out, 0x0c, depth);
      in.pushes.clear();
      continue;
    }
    if (insn.op == 0x10 && insn.index >= imports && insn.index < functions && mayInline(in, insn.index - imports)) {
      inlineCall(in, insn.index - imports);
      continue;
    }
    in.out.insert(in.out.end(), insn.start, insn.end);
    if (insn.op == 0x20) {
      in.pushes.push_back(push_t{start, in.out.size(), true, insn.index});
    } else if (insn.op == 0x41 || insn.op == 0x42 || insn.op == 0x43) {
      in.pushes.push_back(push_t{start, in.out.size(), false, 0});
    } else {
      in.pushes.clear();
    }
  }
  return true;
}

}  // namespace

bool Wasm2Kvm_InlineCalls(const wasmModule_t& m, std::vector<std::vector<uint8_t>>& bodies) {
  const size_t defined = m.bodies.size();
  bodies.assign(defined, {});
  std::vector<callee_t> callees;
  callees.reserve(defined);
  bool anySmall = false;
  for (size_t d = 0; d < defined; ++d) {
    callees.push_back(examine(m, static_cast<uint32_t>(d)));
    anySmall = anySmall || callees.back().inlinable;
  }
  if (!anySmall) return false;
  bool any = false;
  for (size_t d = 0; d < defined; ++d) {
    std::string error;
    wasmReader_t r{m.bodies[d].start, m.bodies[d].end, m.fileStart, &error};
    const uint32_t index = static_cast<uint32_t>(m.imports.size() + d);
    std::vector<wasmType_t> own = m.types[m.functionTypes[index]].params;
    const uint8_t* localsStart = r.p;
    if (!readLocals(r, 50000, own)) continue;
    const uint8_t* code = r.p;
    // A first reading counts the instructions (and finds whether any call may be inlined).
    uint32_t instructions = 0;
    bool calls = false;
    bool known = true;
    for (insn_t insn; !r.atEnd(); ++instructions) {
      // A local the caller does not declare would name one of the new locals.
      if (!decode(r, insn) || (insn.op >= 0x20 && insn.op <= 0x22 && insn.index >= own.size())) {
        known = false;
        break;
      }
      if (insn.op == 0x10 && insn.index >= m.imports.size() && insn.index < m.functionTypes.size() &&
          callees[insn.index - m.imports.size()].inlinable)
        calls = true;
    }
    if (!known || !calls) continue;

    inliner_t in;
    in.m = &m;
    in.callees = &callees;
    in.firstAdded = static_cast<uint32_t>(own.size());
    in.own = own;
    in.budget = std::max(instructions, MIN_GROWTH_INSTRUCTIONS);
    in.chain.push_back(static_cast<uint32_t>(d));
    in.out.clear();
    if (!copyCode(in, code, m.bodies[d].end, nullptr) || !in.inlinedAny) continue;

    // The locals' declarations: the caller's own as they were, then one group per new local.
    std::vector<uint8_t> body;
    wasmReader_t header{localsStart, code, m.fileStart, &error};
    uint32_t groups = 0;
    header.u32(groups);
    putU32(body, groups + static_cast<uint32_t>(in.added.size()));
    body.insert(body.end(), header.p, code);
    for (const wasmType_t type : in.added) {
      body.push_back(0x01);
      body.push_back(type);
    }
    body.insert(body.end(), in.out.begin(), in.out.end());
    bodies[d] = std::move(body);
    any = true;
  }
  return any;
}
