// Finds the condition webs of one function body: the values of a local that are
// only ever a comparison's outcome and only ever tested (condWebs_t). Clang
// reuses one local for unrelated values, so the finding is made per web (the
// assignments and reads that reach one another), through the definitions that
// reach each read over the body's blocks, loops and branches.
// Calls only the C++ library.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "vm/module_format.h"
#include "wasm2kvm_function_local.h"

namespace wasmFunction {

namespace {

// Work past which a body is not analysed (it then has no condition webs):
// candidate locals times control instructions (the work of one walk), and
// times open blocks (the states kept); the walks; the assignments one read
// may see.
constexpr size_t WORK_LIMIT = size_t{1} << 20;
constexpr int32_t MAX_WALKS = 64;
constexpr size_t MAX_REACHING = 256;

using defSet_t = std::vector<int32_t>;  // sorted definition nodes
using state_t = std::vector<defSet_t>;  // per candidate local

struct access_t {
  uint32_t local;
  uint8_t op;       // 0x20 get, 0x21 set, 0x22 tee
  bool tested;      // a get whose value the next instruction tests
  bool comparison;  // a set of the comparison just made
  uint8_t branch;   // that comparison's branch
  bool constantRight;
  uint32_t right;
};

struct label_t {
  bool isLoop;
  bool isIf;
  bool sawElse;
  state_t atLabel;      // joined from the branches to it (the loop's start: also its entry)
  bool labelReached;
  state_t atEntry;      // an if's state before its condition's outcome
  size_t loopIndex;     // index into the loops' start states
};

bool comparisonOf(uint8_t op, uint8_t* branch) {
  static constexpr uint8_t integer[10] = {OP_BR_EQ,  OP_BR_NE,  OP_BR_LTS, OP_BR_LTU, OP_BR_GTS,
                                          OP_BR_GTU, OP_BR_LES, OP_BR_LEU, OP_BR_GES, OP_BR_GEU};
  static constexpr uint8_t real[6] = {OP_BR_EQF, OP_BR_NEF, OP_BR_LTF, OP_BR_GTF, OP_BR_LEF, OP_BR_GEF};
  if (op >= 0x46 && op <= 0x4f) {
    *branch = integer[op - 0x46];
    return true;
  }
  if (op >= 0x5b && op <= 0x60) {
    *branch = real[op - 0x5b];
    return true;
  }
  return false;
}

bool testsValue(uint8_t op) { return op == 0x0d || op == 0x04 || op == 0x1b || op == 0x1c || op == 0x45; }

using insn_t = wasmInsn_t;

bool decode(wasmReader_t& r, insn_t& insn) { return decodeWasmInsn(r, insn, false); }

struct unionFind_t {
  std::vector<int32_t> parent;
  int32_t find(int32_t x) {
    while (parent[static_cast<size_t>(x)] != x) {
      parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
      x = parent[static_cast<size_t>(x)];
    }
    return x;
  }
  void join(int32_t a, int32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
  }
};

// Merges from into into; true when into grew. tooMany is set when a set grows
// past MAX_REACHING (the body is then given up).
bool mergeSet(defSet_t& into, const defSet_t& from, bool& tooMany) {
  defSet_t merged;
  merged.reserve(into.size() + from.size());
  std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
  if (merged.size() == into.size()) return false;
  tooMany = tooMany || merged.size() > MAX_REACHING;
  into = std::move(merged);
  return true;
}

bool mergeState(state_t& into, const state_t& from, bool& tooMany) {
  bool changed = false;
  for (size_t k = 0; k < into.size(); ++k) changed = mergeSet(into[k], from[k], tooMany) || changed;
  return changed;
}

}  // namespace

condWebs_t findConditionWebs(const uint8_t* start, const uint8_t* end, const uint8_t* fileStart,
                             const std::vector<wasmType_t>& locals, size_t paramCount) {
  condWebs_t none;
  std::string ignored;
  // First the accesses, in order, and which locals could hold a web at all.
  std::vector<access_t> accesses;
  std::vector<int32_t> candidate(locals.size(), -1);
  int32_t candidates = 0;
  size_t controls = 0;
  {
    wasmReader_t r{start, end, fileStart, &ignored};
    insn_t insn{}, last{}, before{};
    while (!r.atEnd()) {
      if (!decode(r, insn)) return none;
      if (insn.op >= 0x20 && insn.op <= 0x22) {
        if (insn.index >= locals.size()) return none;
        access_t a{insn.index, insn.op, false, false, 0, false, 0};
        if (insn.op == 0x20) a.tested = !r.atEnd() && testsValue(*r.p);
        if (insn.op == 0x21 && comparisonOf(last.op, &a.branch)) {
          a.comparison = true;
          a.constantRight = before.op == 0x41 && last.op <= 0x4f;
          a.right = a.constantRight ? before.constValue : 0;
          if (insn.index >= paramCount && locals[insn.index] == WT_I32 && candidate[insn.index] < 0) {
            candidate[insn.index] = candidates++;
          }
        }
        accesses.push_back(a);
      }
      if (insn.op <= 0x05 || (insn.op >= 0x0b && insn.op <= 0x0f)) ++controls;
      before = last;
      last = insn;
    }
  }
  if (candidates == 0 || static_cast<size_t>(candidates) * (controls + 1) > WORK_LIMIT) return none;

  // Nodes: each access, then the entry (the zero every local starts with).
  const int32_t entryNode = static_cast<int32_t>(accesses.size());
  unionFind_t webs;
  webs.parent.resize(accesses.size() + 1);
  for (size_t k = 0; k < webs.parent.size(); ++k) webs.parent[k] = static_cast<int32_t>(k);

  std::vector<state_t> loopStarts;
  const state_t empty(static_cast<size_t>(candidates));
  bool changed = true;
  for (int32_t walk = 0; changed; ++walk) {
    if (walk == MAX_WALKS) return none;
    changed = false;
    wasmReader_t r{start, end, fileStart, &ignored};
    state_t current(static_cast<size_t>(candidates), defSet_t{entryNode});
    bool reachable = true;
    std::vector<label_t> labels;
    labels.push_back(label_t{false, false, false, empty, false, {}, 0});  // the function
    size_t loopCount = 0;
    size_t accessIndex = 0;
    bool tooMany = false;
    insn_t insn{};
    auto branchTo = [&](uint32_t depth) {
      if (depth >= labels.size()) return false;
      label_t& target = labels[labels.size() - 1 - depth];
      if (target.isLoop) {
        changed = mergeState(loopStarts[target.loopIndex], current, tooMany) || changed;
      } else {
        mergeState(target.atLabel, current, tooMany);
        target.labelReached = true;
      }
      return true;
    };
    while (!r.atEnd()) {
      if (!decode(r, insn) || tooMany) return none;
      if (labels.size() * static_cast<size_t>(candidates) > WORK_LIMIT) return none;
      switch (insn.op) {
        case 0x02:
        case 0x04: {
          label_t frame{false, insn.op == 0x04, false, empty, false, {}, 0};
          if (insn.op == 0x04) frame.atEntry = reachable ? current : empty;
          labels.push_back(std::move(frame));
          break;
        }
        case 0x03: {
          if (loopCount == loopStarts.size()) loopStarts.push_back(empty);
          if (reachable) changed = mergeState(loopStarts[loopCount], current, tooMany) || changed;
          labels.push_back(label_t{true, false, false, empty, false, {}, loopCount});
          current = loopStarts[loopCount];
          ++loopCount;
          break;
        }
        case 0x05: {
          if (labels.size() < 2 || !labels.back().isIf) return none;
          label_t& frame = labels.back();
          if (reachable) {
            mergeState(frame.atLabel, current, tooMany);
            frame.labelReached = true;
          }
          frame.sawElse = true;
          current = frame.atEntry;
          reachable = true;
          break;
        }
        case 0x0b: {
          label_t frame = std::move(labels.back());
          labels.pop_back();
          if (frame.isLoop) break;
          if (frame.isIf && !frame.sawElse) {
            // The path that skips the body.
            mergeState(frame.atLabel, frame.atEntry, tooMany);
            frame.labelReached = true;
          }
          if (!reachable) current = empty;
          if (frame.labelReached) mergeState(current, frame.atLabel, tooMany);
          reachable = reachable || frame.labelReached;
          break;
        }
        case 0x0c:
          if (reachable && !branchTo(insn.index)) return none;
          reachable = false;
          current = empty;
          break;
        case 0x0d:
          if (reachable && !branchTo(insn.index)) return none;
          break;
        case 0x0e:
          if (reachable) {
            for (const uint32_t depth : insn.depths) {
              if (!branchTo(depth)) return none;
            }
          }
          reachable = false;
          current = empty;
          break;
        case 0x00:
        case 0x0f:
          reachable = false;
          current = empty;
          break;
        case 0x20:
        case 0x21:
        case 0x22: {
          const int32_t node = static_cast<int32_t>(accessIndex);
          const access_t& a = accesses[accessIndex++];
          const int32_t c = candidate[a.local];
          if (c < 0) break;
          defSet_t& defs = current[static_cast<size_t>(c)];
          if (a.op == 0x20) {
            for (const int32_t def : defs) webs.join(node, def);
          } else {
            defs.assign(1, node);
          }
          break;
        }
        default: break;
      }
      if (labels.empty()) break;
    }
    if (tooMany) return none;
  }

  // A web holds a condition when every access in it does and the entry's zero
  // does not reach it.
  struct verdict_t {
    bool ok = true;
    bool hasDef = false;
    condWeb_t web;
  };
  std::vector<verdict_t> verdicts(webs.parent.size());
  verdicts[static_cast<size_t>(webs.find(entryNode))].ok = false;
  for (size_t k = 0; k < accesses.size(); ++k) {
    const access_t& a = accesses[k];
    if (candidate[a.local] < 0) continue;
    verdict_t& v = verdicts[static_cast<size_t>(webs.find(static_cast<int32_t>(k)))];
    if (a.op == 0x22 || (a.op == 0x20 && !a.tested) || (a.op == 0x21 && !a.comparison)) {
      v.ok = false;
    } else if (a.op == 0x21) {
      if (!v.hasDef) {
        v.hasDef = true;
        v.web = condWeb_t{a.branch, a.constantRight, a.right, -1};
      } else if (v.web.op != a.branch) {
        v.ok = false;
      } else if (v.web.constantRight && (!a.constantRight || a.right != v.web.right)) {
        v.web.constantRight = false;
        v.web.right = 0;
      }
    }
  }
  condWebs_t found;
  found.webOfAccess.assign(accesses.size(), -1);
  std::vector<int32_t> webIndex(webs.parent.size(), -1);
  for (size_t k = 0; k < accesses.size(); ++k) {
    if (candidate[accesses[k].local] < 0) continue;
    const int32_t root = webs.find(static_cast<int32_t>(k));
    const verdict_t& v = verdicts[static_cast<size_t>(root)];
    if (!v.ok || !v.hasDef) continue;
    int32_t& index = webIndex[static_cast<size_t>(root)];
    if (index < 0) {
      index = static_cast<int32_t>(found.webs.size());
      found.webs.push_back(v.web);
    }
    found.webOfAccess[k] = index;
  }
  return found;
}

}  // namespace wasmFunction
