// The assembler proper: parses the source line by line (pass one collects
// instructions, data and label positions), then evaluates operands against the
// labels and writes the little-endian module file and the symbol map (pass two).
// Calls the C++ library, the byte-order helpers and the instruction-set table.
#include "kvmasm/kvmasm.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kbyteorder.h"
#include "vm/module_format.h"

namespace {

// Used when the source has no .stack. The stack has no header field of its own: its bytes are
// added to the bss size.
constexpr int32_t DEFAULT_STACK_BYTES = 65536;

// A name's position here is the header word it stands for: KvmAsm_HeaderFieldIndex returns it and
// the assembler writes header[field] with it. The order must therefore match the VMH_ constants.
const char* const headerFieldNames[] = {"magic",      "instructionTotal", "codeStart",
                                        "codeLength", "dataStart",        "dataSize",
                                        "literalSize", "bssSize",         "jumpTableSize"};

// The numbers are printed as the first column of the symbol map, so renumbering the sections
// changes that output.
enum section_t : int32_t { SECTION_CODE = 0, SECTION_DATA = 1, SECTION_LIT = 2, SECTION_BSS = 3 };

// One instruction as pass one leaves it. The operand stays text because it may name a label that
// is defined further down.
struct codeItem_t {
  int32_t opcode;
  int32_t operandBytes;
  std::string operand;  // expression; empty when the instruction has none
  int32_t line;
};

// An unevaluated word with the line to blame if it fails in pass two. It serves the data section,
// the jump targets and the .set values.
struct wordItem_t {
  std::string expression;
  int32_t line;
};

// Each item yields exactly one byte in the module, so the number of items is also the byte offset
// within the literal section.
struct litItem_t {
  bool isExpression;  // else a literal byte
  std::string expression;
  uint8_t byte;
  int32_t line;
};

// Position of a label inside its own section. The section's base is added after pass one, when the
// sizes of the sections before it are final.
struct labelDef_t {
  section_t section;
  int32_t offset;  // instruction number, or byte offset in its section
  bool isProc;
};

struct assembler_t {
  std::vector<codeItem_t> code;
  std::vector<wordItem_t> data;
  std::vector<litItem_t> lit;
  std::vector<wordItem_t> jumps;
  int32_t bssBytes = 0;
  int32_t stackBytes = DEFAULT_STACK_BYTES;
  int32_t version = 1;
  bool setMagic = false;
  std::string magicExpression;
  int32_t magicLine = 0;
  // Field index and value of each .set, applied in source order, so a later .set of the same field
  // wins.
  std::vector<std::pair<int32_t, wordItem_t>> headerWords;
  // Bytes dropped from the end of the code before the header is filled in, so the header's code
  // length agrees with the shortened code.
  int32_t trimCode = 0;
  // Bytes dropped from the end of the finished file, after the header is written, so the header
  // still describes the full module.
  int32_t trimFile = 0;

  std::map<std::string, labelDef_t> labels;
  // Names in order of definition. The map above iterates alphabetically, which would lose the
  // ascending order the symbol map needs.
  std::vector<std::string> labelOrder;
  section_t section = SECTION_CODE;
  bool inProc = false;
  // Frame of the latest proc, read by ret and param. It keeps its value after endproc, which is
  // why both check inProc first.
  int32_t frameSize = 0;

  std::string error;
  int32_t errorLine = 0;
};

// Keeps the first error and ignores later ones, so the report names the root cause. An empty error
// text means no failure so far. It returns false so that callers can write "return fail(...)".
bool fail(assembler_t& as, int32_t line, const std::string& what) {
  if (as.error.empty()) {
    as.error = what;
    as.errorLine = line;
  }
  return false;
}

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A dot counts as part of a name, so "a.b" is one identifier.
bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Removes a ';' or "//" comment that is not inside a string.
std::string stripComment(std::string_view line) {
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and a ';' after it still counts as text.
      if (c == '\\' && i + 1 < line.size()) {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
      return std::string(line.substr(0, i));
    }
  }
  return std::string(line);
}

// Splits operands at commas outside strings.
std::vector<std::string> splitOperands(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      current += c;
      // Copies the escape and its character together, so that an escaped quote does not end the
      // string. Decoding is left to parseString.
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      current += c;
    } else if (c == ',') {
      parts.push_back(trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // Blank text gives no operands, but a trailing comma gives an empty last one: "a," becomes "a"
  // and "". The empty operand fails when it is evaluated instead of vanishing.
  if (!trim(current).empty() || !parts.empty()) {
    parts.push_back(trim(current));
  }
  return parts;
}

// ---- Expressions: numbers, floats, labels, + and -, unary -, parentheses ----

struct evaluator_t {
  // Borrowed, like the text below: the map and the expression must outlive the evaluator.
  const std::map<std::string, int32_t>& values;
  std::string_view text;
  // Next unread character. The parsing methods move it forward and do not step back.
  size_t at = 0;
  std::string error;

  void skipBlanks() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }

  // value and whether it is a float literal's bits
  bool primary(int64_t& value, bool& isFloat) {
    skipBlanks();
    isFloat = false;
    if (at >= text.size()) {
      error = "missing operand";
      return false;
    }
    const char c = text[at];
    if (c == '(') {
      ++at;
      // Recursion into sum handles nesting. The float flag comes through the parentheses, so
      // "(1.5)" is still a float to the caller.
      if (!sum(value, isFloat)) return false;
      skipBlanks();
      if (at >= text.size() || text[at] != ')') {
        error = "missing ')'";
        return false;
      }
      ++at;
      return true;
    }
    if (c == '-') {
      ++at;
      // Minus binds to the next primary only and may repeat: "5 - -3" is 8 and "-2 + 3" is 1.
      if (!primary(value, isFloat)) return false;
      if (isFloat) {
        // A float travels as its bit pattern, so it is turned back into a float before negation.
        // Negating the integer would give a different bit pattern from the one for the negative
        // number.
        value = std::bit_cast<int32_t>(-std::bit_cast<float>(static_cast<int32_t>(value)));
      } else {
        value = -value;
      }
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t end = at;
      // A sign belongs to the number only after the exponent letter of a decimal, so "1e-3" is one
      // token. In hex, e is a digit: "0x1e-3" stops before the minus and evaluates to 30 - 3 = 27.
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                   ((text[end] == '+' || text[end] == '-') && end > at &&
                                    (text[end - 1] == 'e' || text[end - 1] == 'E') &&
                                    !(text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X")))) {
        ++end;
      }
      std::string token(text.substr(at, end - at));
      at = end;
      const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
      // Hex is ruled out first because e and f are digits there. Otherwise a dot, an exponent or
      // an f suffix makes a float, so "1f" is 1.0 while "1" is an integer.
      if (!hex && (token.find_first_of(".eEfF") != std::string::npos)) {
        // strtof does not consume the suffix, and the check for leftover characters would then
        // reject the number.
        if (token.back() == 'f' || token.back() == 'F') token.pop_back();
        char* stop = nullptr;
        const float f = std::strtof(token.c_str(), &stop);
        if (!stop || *stop) {
          error = "bad number '" + token + "'";
          return false;
        }
        value = std::bit_cast<int32_t>(f);
        isFloat = true;
        return true;
      }
      char* stop = nullptr;
      // The "0x" prefix is skipped and the base given explicitly, so a decimal with leading zeros
      // is not read as octal: "010" is 10.
      const unsigned long long v = std::strtoull(hex ? token.c_str() + 2 : token.c_str(), &stop, hex ? 16 : 10);
      if (!stop || *stop || (hex && token.size() == 2)) {
        error = "bad number '" + token + "'";
        return false;
      }
      // Numbers up to 0xFFFFFFFF pass, so full unsigned words can be written. Input too long for
      // 64 bits comes back from strtoull as its maximum and is refused here too.
      if (v > 0xFFFFFFFFull) {
        error = "number out of 32-bit range '" + token + "'";
        return false;
      }
      value = static_cast<int64_t>(v);
      return true;
    }
    if (isIdentifierStart(c)) {
      size_t end = at;
      while (end < text.size() && isIdentifierChar(text[end])) ++end;
      const std::string name(text.substr(at, end - at));
      at = end;
      const auto found = values.find(name);
      // With the empty map that constantOf passes in, every name ends here, which keeps labels out
      // of pass-one operands.
      if (found == values.end()) {
        error = "unknown label '" + name + "'";
        return false;
      }
      value = found->second;
      return true;
    }
    error = std::string("unexpected '") + c + "'";
    return false;
  }

  // Adds terms from left to right: "10 - 3 - 2" is (10 - 3) - 2 = 5. The sum is kept in 64 bits,
  // so intermediate results may leave the 32-bit range that evaluate checks at the end.
  bool sum(int64_t& value, bool& isFloat) {
    if (!primary(value, isFloat)) return false;
    for (;;) {
      skipBlanks();
      if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return true;
      const char op = text[at++];
      int64_t rhs = 0;
      bool rhsFloat = false;
      if (!primary(rhs, rhsFloat)) return false;
      // The value of a float is its bit pattern, and adding bit patterns does not add the numbers.
      // A float on its own still passes.
      if (isFloat || rhsFloat) {
        error = "a float cannot take part in + or -";
        return false;
      }
      value = op == '+' ? value + rhs : value - rhs;
    }
  }
};

bool evaluate(const std::map<std::string, int32_t>& values, const std::string& expression,
              int32_t& out, std::string& error) {
  evaluator_t ev{values, expression, 0, {}};
  int64_t value = 0;
  bool isFloat = false;
  if (!ev.sum(value, isFloat)) {
    error = ev.error;
    return false;
  }
  // The whole text must be used up. In "4 5" the sum ends after the 4, and the remaining 5 is
  // reported instead of being dropped.
  ev.skipBlanks();
  if (ev.at != expression.size()) {
    error = "unexpected text after the operand: '" + expression.substr(ev.at) + "'";
    return false;
  }
  // The range joins the signed and the unsigned one, -2147483648 to 4294967295. Thus -1 and
  // 0xFFFFFFFF are both accepted and give the same word.
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) {
    error = "value out of 32-bit range";
    return false;
  }
  out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

// Small integer operands of directives, known in pass one (no labels).
bool constantOf(assembler_t& as, int32_t line, const std::string& expression, int32_t& out) {
  // Label values depend on section sizes that are known only after the last line, so an operand
  // needed during pass one is evaluated against no labels at all.
  static const std::map<std::string, int32_t> none;
  std::string error;
  if (!evaluate(none, expression, out, error)) {
    return fail(as, line, error);
  }
  return true;
}

// ---- Pass one ----

void addCode(assembler_t& as, int32_t opcode, const std::string& operand, int32_t line) {
  // The operand width is looked up once here and stored. Pass two relies on it: 0 writes no
  // operand, 1 writes a byte, and other widths write a 32-bit word.
  as.code.push_back({opcode, VM_OperandBytes(opcode), operand, line});
}

// Binds a name to the current end of the current section, that is, to whatever is added next.
// Names are shared by all sections, so the same name in .data and .bss is a duplicate.
bool defineLabel(assembler_t& as, int32_t line, const std::string& name, bool isProc) {
  if (name.empty() || !isIdentifierStart(name[0])) {
    return fail(as, line, "bad label name '" + name + "'");
  }
  for (char c : name) {
    if (!isIdentifierChar(c)) return fail(as, line, "bad label name '" + name + "'");
  }
  if (as.labels.count(name)) {
    return fail(as, line, "label '" + name + "' defined twice");
  }
  int32_t offset = 0;
  // Code counts instructions, the other sections bytes. After three .word values the next data
  // label has offset 12; after three instructions the next code label has offset 3.
  switch (as.section) {
    case SECTION_CODE: offset = static_cast<int32_t>(as.code.size()); break;
    case SECTION_DATA: offset = static_cast<int32_t>(as.data.size()) * 4; break;
    case SECTION_LIT: offset = static_cast<int32_t>(as.lit.size()); break;
    case SECTION_BSS: offset = as.bssBytes; break;
  }
  as.labels[name] = {as.section, offset, isProc};
  as.labelOrder.push_back(name);
  return true;
}

// Parses a double-quoted text with \n, \t, \\, \", \0 and \xHH escapes.
bool parseString(assembler_t& as, int32_t line, const std::string& text, std::string& out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return fail(as, line, "expected a quoted text");
  }
  // Runs between the outer quotes and appends to out, so the caller must pass in an empty string.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    // The bound keeps the closing quote from being taken as the escaped character.
    if (c == '\\' && i + 2 < text.size()) {
      const char e = text[++i];
      switch (e) {
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        case '0': c = '\0'; break;
        case 'x': {
          // Both digits must lie before the closing quote. For "\x41" the quoted text is six
          // characters, i is 2 at the x, and the digits at 3 and 4 fit, giving byte 65.
          if (i + 2 >= text.size() - 1) return fail(as, line, "bad \\x escape");
          const std::string hex = text.substr(i + 1, 2);
          char* stop = nullptr;
          const long v = std::strtol(hex.c_str(), &stop, 16);
          if (hex.size() != 2 || *stop) return fail(as, line, "bad \\x escape");
          c = static_cast<char>(v);
          i += 2;
          break;
        }
        default: c = e; break;
      }
    }
    out += c;
  }
  return true;
}

// Callers read ops[0] right after this check, so it must come first in their conditions.
bool needOperands(assembler_t& as, int32_t line, const std::vector<std::string>& ops, size_t n, const char* what) {
  if (ops.size() != n) {
    return fail(as, line, std::string(what) + " takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s"));
  }
  return true;
}

// Expects the name in lower case, as parseLine passes it. Operands that size a section are
// evaluated at once because later label offsets depend on them; the others are stored as text for
// pass two.
bool directive(assembler_t& as, int32_t line, const std::string& name, const std::vector<std::string>& ops) {
  if (name == ".code" || name == ".data" || name == ".lit" || name == ".bss") {
    if (!ops.empty()) return fail(as, line, name + " takes no operands");
    // The sections' contents and counters are kept, so returning to a section continues where it
    // left off.
    as.section = name == ".code" ? SECTION_CODE : name == ".data" ? SECTION_DATA : name == ".lit" ? SECTION_LIT : SECTION_BSS;
    return true;
  }
  if (name == ".version") {
    int32_t v = 0;
    if (!needOperands(as, line, ops, 1, name.c_str()) || !constantOf(as, line, ops[0], v)) return false;
    if (v != 1 && v != 2) return fail(as, line, ".version is 1 or 2");
    as.version = v;
    return true;
  }
  if (name == ".stack") {
    int32_t v = 0;
    if (!needOperands(as, line, ops, 1, name.c_str()) || !constantOf(as, line, ops[0], v)) return false;
    if (v < 0) return fail(as, line, ".stack must not be negative");
    as.stackBytes = v;
    return true;
  }
  if (name == ".word") {
    if (as.section != SECTION_DATA) return fail(as, line, ".word belongs in .data");
    if (ops.empty()) return fail(as, line, ".word needs values");
    for (const std::string& op : ops) as.data.push_back({op, line});
    return true;
  }
  if (name == ".byte") {
    if (as.section != SECTION_LIT) return fail(as, line, ".byte belongs in .lit");
    if (ops.empty()) return fail(as, line, ".byte needs values");
    for (const std::string& op : ops) as.lit.push_back({true, op, 0, line});
    return true;
  }
  if (name == ".string") {
    if (as.section != SECTION_LIT) return fail(as, line, ".string belongs in .lit");
    std::string text;
    if (!needOperands(as, line, ops, 1, name.c_str()) || !parseString(as, line, ops[0], text)) return false;
    for (char c : text) as.lit.push_back({false, {}, static_cast<uint8_t>(c), line});
    // The terminating zero is an item of its own, so a two-character string takes three bytes.
    as.lit.push_back({false, {}, 0, line});
    return true;
  }
  if (name == ".space" || name == ".align") {
    int32_t v = 0;
    if (!needOperands(as, line, ops, 1, name.c_str()) || !constantOf(as, line, ops[0], v)) return false;
    // Zero is refused for .align because it is the divisor below. A .space of zero is allowed and
    // adds nothing.
    if (v < 0 || (name == ".align" && v == 0)) return fail(as, line, name + " needs a positive size");
    if (as.section != SECTION_LIT && as.section != SECTION_BSS) return fail(as, line, name + " belongs in .lit or .bss");
    if (as.section == SECTION_LIT) {
      // Bytes up to the next multiple of v: at size 5 with v = 4 it is (4 - 1) % 4 = 3. The outer
      // remainder turns a full 4 into 0 when the size already fits. Alignment is measured from the
      // start of the section, not of the data image.
      const int32_t n = name == ".space" ? v : (v - static_cast<int32_t>(as.lit.size()) % v) % v;
      for (int32_t i = 0; i < n; ++i) as.lit.push_back({false, {}, 0, line});
    } else {
      // The bss is only counted, since it has no bytes in the module file.
      const int32_t n = name == ".space" ? v : (v - as.bssBytes % v) % v;
      as.bssBytes += n;
    }
    return true;
  }
  if (name == ".jump") {
    if (ops.empty()) return fail(as, line, ".jump needs targets");
    // Targets may be given in any section. A code label evaluates to its instruction number.
    for (const std::string& op : ops) as.jumps.push_back({op, line});
    return true;
  }
  if (name == ".magic") {
    if (!needOperands(as, line, ops, 1, name.c_str())) return false;
    as.setMagic = true;
    as.magicExpression = ops[0];
    as.magicLine = line;
    return true;
  }
  if (name == ".set") {
    // ".set field value": both in one operand list, split at the first blank.
    if (ops.size() != 1) return fail(as, line, ".set takes a field and a value");
    const std::string& both = ops[0];
    const size_t blank = both.find_first_of(" \t");
    if (blank == std::string::npos) return fail(as, line, ".set takes a field and a value");
    // Field names are compared exactly, including case, unlike directive names.
    const int32_t field = KvmAsm_HeaderFieldIndex(both.substr(0, blank));
    if (field < 0) return fail(as, line, "unknown header field '" + both.substr(0, blank) + "'");
    as.headerWords.push_back({field, {trim(both.substr(blank)), line}});
    return true;
  }
  if (name == ".trimcode" || name == ".trimfile") {
    int32_t v = 0;
    if (!needOperands(as, line, ops, 1, name.c_str()) || !constantOf(as, line, ops[0], v)) return false;
    if (v < 0) return fail(as, line, name + " must not be negative");
    (name == ".trimcode" ? as.trimCode : as.trimFile) = v;
    return true;
  }
  return fail(as, line, "unknown directive '" + name + "'");
}

// Pseudo-instructions are tried first and expand into one or two real ones; the rest is looked up
// in the opcode table. Operands are passed on as text even when already computed, because pass two
// evaluates every operand the same way.
bool instruction(assembler_t& as, int32_t line, const std::string& word, const std::string& rest) {
  if (as.section != SECTION_CODE) {
    return fail(as, line, "instructions belong in .code");
  }
  const std::string mnemonic = lower(word);
  const std::vector<std::string> ops = splitOperands(rest);

  if (mnemonic == "proc") {
    // "proc name frame": operands separated by blanks or a comma.
    std::vector<std::string> parts = ops;
    // "proc f, 24" already arrives as two operands. "proc f 24" arrives as one and is cut at its
    // first blank.
    if (parts.size() == 1) {
      const size_t blank = parts[0].find_first_of(" \t");
      if (blank != std::string::npos) parts = {parts[0].substr(0, blank), trim(parts[0].substr(blank))};
    }
    if (parts.size() != 2) return fail(as, line, "proc takes a name and a frame size");
    if (as.inProc) return fail(as, line, "proc inside proc (missing endproc)");
    int32_t frame = 0;
    if (!constantOf(as, line, parts[1], frame)) return false;
    if (frame < 0) return fail(as, line, "frame size must not be negative");
    // The label must be defined before the prologue is added, so that it names the prologue
    // itself. Reversed, calls to the proc would skip the setup of the frame.
    if (!defineLabel(as, line, parts[0], true)) return false;
    as.inProc = true;
    as.frameSize = frame;
    addCode(as, OP_PROLOGUE, std::to_string(frame), line);
    return true;
  }
  if (mnemonic == "endproc") {
    if (!as.inProc) return fail(as, line, "endproc without proc");
    // Emits no instruction: leaving the proc needs an explicit ret before this.
    as.inProc = false;
    return ops.empty() || fail(as, line, "endproc takes no operands");
  }
  if (mnemonic == "ret" || mnemonic == "param" || mnemonic == "arg") {
    if (mnemonic != "arg" && !as.inProc) return fail(as, line, mnemonic + " outside a proc");
    if (mnemonic == "ret") {
      if (!ops.empty()) return fail(as, line, "ret takes no operands");
      // Leaves with the same frame size that the prologue of this proc was given.
      addCode(as, OP_LEAVE, std::to_string(as.frameSize), line);
      return true;
    }
    int32_t i = 0;
    if (!needOperands(as, line, ops, 1, mnemonic.c_str()) || !constantOf(as, line, ops[0], i)) return false;
    if (i < 0) return fail(as, line, mnemonic + " number must not be negative");
    if (mnemonic == "param") {
      // Parameters lie above the frame, after 8 bytes, four bytes each: with a frame of 24, "param
      // 1" is 24 + 8 + 4 = 36. The 64-bit sum keeps large numbers from overflowing.
      addCode(as, OP_FRAME_ADDR, std::to_string(static_cast<int64_t>(as.frameSize) + 8 + 4 * int64_t{i}), line);
    } else {
      // The offset has to fit in one byte. The highest number is 61, with offset 8 + 244 = 252; 62
      // would need 256.
      if (8 + 4 * int64_t{i} > 255) return fail(as, line, "arg number too large for put_arg");
      addCode(as, OP_PUT_ARG, std::to_string(8 + 4 * i), line);
    }
    return true;
  }
  if (mnemonic == "syscall") {
    int32_t k = 0;
    if (!needOperands(as, line, ops, 1, "syscall") || !constantOf(as, line, ops[0], k)) return false;
    // System calls use negative call targets: 0 becomes -1 and 4 becomes -5. That keeps them apart
    // from instruction numbers, which start at 0.
    addCode(as, OP_CONST, std::to_string(-1 - int64_t{k}), line);
    addCode(as, OP_CALL, {}, line);
    return true;
  }
  // With a target this becomes two instructions, a constant and the call, so labels after it move
  // by two. A bare "call" falls through to the table and uses the target already pushed.
  if (mnemonic == "call" && !ops.empty()) {
    if (ops.size() != 1) return fail(as, line, "call takes one target");
    addCode(as, OP_CONST, ops[0], line);
    addCode(as, OP_CALL, {}, line);
    return true;
  }
  if (mnemonic == "op") {
    // "op N [operand]": any opcode byte, its operand sized as the opcode has it.
    std::vector<std::string> parts = ops;
    if (parts.size() == 1) {
      const size_t blank = parts[0].find_first_of(" \t");
      if (blank != std::string::npos) parts = {parts[0].substr(0, blank), trim(parts[0].substr(blank))};
    }
    if (parts.empty()) return fail(as, line, "op needs an opcode number");
    int32_t opcode = 0;
    if (!constantOf(as, line, parts[0], opcode)) return false;
    if (opcode < 0 || opcode > 255) return fail(as, line, "opcode is 0..255");
    const int32_t bytes = VM_OperandBytes(opcode);
    // An operand must be present exactly when the opcode has one, so that the bytes written agree
    // with the width addCode stores.
    if ((bytes > 0) != (parts.size() == 2) || parts.size() > 2) {
      return fail(as, line, "opcode " + std::to_string(opcode) + (bytes ? " needs an operand" : " takes no operand"));
    }
    addCode(as, opcode, bytes ? parts[1] : std::string{}, line);
    return true;
  }
  // The table index is the opcode. The word was lowered above, so a table entry with capitals
  // would not match.
  for (int32_t opcode = 0; opcode < VM_OPCODE_COUNT; ++opcode) {
    if (mnemonic != vmOpcodeInfo[static_cast<size_t>(opcode)].mnemonic) continue;
    const int32_t bytes = VM_OperandBytes(opcode);
    if (bytes == 0) {
      if (!ops.empty()) return fail(as, line, mnemonic + " takes no operand");
      addCode(as, opcode, {}, line);
    } else {
      if (ops.size() != 1) return fail(as, line, mnemonic + " takes one operand");
      addCode(as, opcode, ops[0], line);
    }
    return true;
  }
  return fail(as, line, "unknown instruction '" + word + "'");
}

bool parseLine(assembler_t& as, int32_t line, std::string_view raw) {
  std::string text = trim(stripComment(raw));
  // Any number of "label:" prefixes.
  for (;;) {
    size_t end = 0;
    while (end < text.size() && isIdentifierChar(text[end])) ++end;
    // The colon must follow the name directly. Words that begin with a dot are left for the
    // directives, so a label with a leading dot cannot be defined this way.
    if (end > 0 && end < text.size() && text[end] == ':' && text[0] != '.') {
      if (!defineLabel(as, line, text.substr(0, end), false)) return false;
      text = trim(text.substr(end + 1));
      continue;
    }
    break;
  }
  // Reached by blank lines, comment lines and lines that hold only labels; none of them is an
  // error.
  if (text.empty()) return true;
  size_t wordEnd = 0;
  while (wordEnd < text.size() && !std::isspace(static_cast<unsigned char>(text[wordEnd]))) ++wordEnd;
  const std::string word = text.substr(0, wordEnd);
  const std::string rest = trim(text.substr(wordEnd));
  if (word[0] == '.') {
    const std::string name = lower(word);
    // ".set" keeps its blank-separated pair together.
    if (name == ".set") return directive(as, line, name, {rest});
    return directive(as, line, name, splitOperands(rest));
  }
  return instruction(as, line, word, rest);
}

// ---- Pass two ----

void putWord(std::vector<uint8_t>& out, size_t at, int32_t value) {
  // The four bytes from at on must already exist in out, since nothing here makes room for them.
  K_CopyByteSwapped32(out.data() + at, &value);
}

void appendWord(std::vector<uint8_t>& out, int32_t value) {
  const size_t at = out.size();
  out.resize(at + 4);
  putWord(out, at, value);
}

}  // namespace

int32_t KvmAsm_HeaderFieldIndex(std::string_view field) {
  // The bound is the number of names in headerFieldNames and must change together with that list.
  for (int32_t i = 0; i < 9; ++i) {
    if (field == headerFieldNames[i]) return i;
  }
  return -1;
}

kvmasmResult_t KvmAsm_Assemble(std::string_view source, const kvmasmOptions_t& options) {
  kvmasmResult_t result;
  assembler_t as;

  int32_t lineNumber = 0;
  size_t start = 0;
  // Equality is allowed so that an empty source, or the text after a final newline, still counts
  // as one empty line.
  while (start <= source.size()) {
    const size_t end = source.find('\n', start);
    const std::string_view line = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    ++lineNumber;
    // Stops at the first bad line, since later lines may depend on what it failed to define.
    if (!parseLine(as, lineNumber, line)) break;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (as.error.empty() && as.inProc) {
    fail(as, lineNumber, "missing endproc at the end of the source");
  }
  if (as.error.empty() && as.code.empty()) {
    fail(as, lineNumber, "no instructions");
  }

  // Switches beat directives.
  if (options.version) as.version = options.version;
  // Zero means the switch was not given, so a switch cannot cancel a trim that the source asks
  // for.
  if (options.trimCode) as.trimCode = options.trimCode;
  if (options.trimFile) as.trimFile = options.trimFile;
  if (as.error.empty() && as.version != 1 && as.version != 2) fail(as, 0, "version is 1 or 2");
  if (as.error.empty() && as.version == 1 && !as.jumps.empty()) fail(as, as.jumps[0].line, ".jump needs .version 2");

  // The literals are padded to whole words, so that the bss starts word-aligned.
  while (as.lit.size() % 4 != 0) as.lit.push_back({false, {}, 0, lineNumber});
  // Label values: data at 0, literals after the data words, bss after the literals.
  const int32_t dataSize = static_cast<int32_t>(as.data.size()) * 4;
  // Taken after the padding, so it is a multiple of four. With three data words and five literal
  // bytes, literals start at 12, take 8 bytes, and the bss starts at 20.
  const int32_t literalSize = static_cast<int32_t>(as.lit.size());
  std::map<std::string, int32_t> values;
  for (const auto& [name, def] : as.labels) {
    // Code labels keep base 0, as they are instruction numbers and not addresses in the data
    // image.
    int32_t base = 0;
    if (def.section == SECTION_LIT) base = dataSize;
    if (def.section == SECTION_BSS) base = dataSize + literalSize;
    values[name] = base + def.offset;
  }

  // Evaluates against the final label values and files any error under the item's own line. The
  // loops below all go through it and stop at the first failure.
  auto valueOf = [&](const std::string& expression, int32_t line, int32_t& out) {
    std::string error;
    if (!evaluate(values, expression, out, error)) return fail(as, line, error);
    return true;
  };

  std::vector<uint8_t> code;
  for (const codeItem_t& item : as.code) {
    // Also catches errors from pass one and the checks above, so nothing is evaluated after a
    // failure.
    if (!as.error.empty()) break;
    code.push_back(static_cast<uint8_t>(item.opcode));
    if (item.operandBytes == 0) continue;
    int32_t operand = 0;
    if (!valueOf(item.operand, item.line, operand)) break;
    if (item.operandBytes == 1) {
      if (operand < 0 || operand > 255) {
        fail(as, item.line, "one-byte operand out of range 0..255");
        break;
      }
      code.push_back(static_cast<uint8_t>(operand));
    } else {
      appendWord(code, operand);
    }
  }
  std::vector<int32_t> dataWords;
  for (const wordItem_t& item : as.data) {
    int32_t v = 0;
    if (!as.error.empty() || !valueOf(item.expression, item.line, v)) break;
    dataWords.push_back(v);
  }
  std::vector<uint8_t> litBytes;
  for (const litItem_t& item : as.lit) {
    if (!as.error.empty()) break;
    if (!item.isExpression) {
      litBytes.push_back(item.byte);
      continue;
    }
    int32_t v = 0;
    if (!valueOf(item.expression, item.line, v)) break;
    // Accepts a byte written as signed or unsigned: -1 and 255 both store 0xFF.
    if (v < -128 || v > 255) {
      fail(as, item.line, ".byte value out of range");
      break;
    }
    litBytes.push_back(static_cast<uint8_t>(v));
  }
  std::vector<int32_t> jumpWords;
  for (const wordItem_t& item : as.jumps) {
    int32_t v = 0;
    if (!as.error.empty() || !valueOf(item.expression, item.line, v)) break;
    jumpWords.push_back(v);
  }
  // Must come before the resize below, where subtracting more than the size would wrap around to a
  // huge length.
  if (as.error.empty() && as.trimCode > static_cast<int32_t>(code.size())) {
    fail(as, 0, "trimcode is longer than the code");
  }
  if (!as.error.empty()) {
    result.error = "line " + std::to_string(as.errorLine) + ": " + as.error;
    return result;
  }
  code.resize(code.size() - static_cast<size_t>(as.trimCode));

  const int32_t headerWords = as.version == 2 ? VM_HEADER_WORDS_VER2 : VM_HEADER_WORDS_VER1;
  const int32_t codeStart = headerWords * 4;
  const int32_t codeLength = static_cast<int32_t>(code.size());
  // Added in 64 bits because two 32-bit sizes can exceed the 32-bit header field, which the next
  // check refuses.
  const int64_t bssSize = static_cast<int64_t>(as.bssBytes) + as.stackBytes;
  if (bssSize > INT32_MAX) {
    result.error = "line 0: bss and stack exceed 2 GB";
    return result;
  }
  int32_t* const header = result.header;
  header[VMH_MAGIC] = as.version == 2 ? VM_MAGIC_VER2 : VM_MAGIC_VER1;
  // Counts the instructions as assembled. A trimmed code section keeps the full count, although
  // its length in bytes shrinks.
  header[VMH_INSTRUCTION_TOTAL] = static_cast<int32_t>(as.code.size());
  header[VMH_CODE_START] = codeStart;
  header[VMH_CODE_LENGTH] = codeLength;
  header[VMH_DATA_START] = codeStart + codeLength;
  header[VMH_DATA_SIZE] = dataSize;
  header[VMH_LITERAL_SIZE] = literalSize;
  header[VMH_BSS_SIZE] = static_cast<int32_t>(bssSize);
  header[VMH_JUMP_TABLE_SIZE] = as.version == 2 ? static_cast<int32_t>(jumpWords.size()) * 4 : 0;

  // Deliberate damage, last: the source's, then the switches'.
  if (as.setMagic) {
    int32_t v = 0;
    if (!valueOf(as.magicExpression, as.magicLine, v)) {
      result.error = "line " + std::to_string(as.errorLine) + ": " + as.error;
      return result;
    }
    header[VMH_MAGIC] = v;
  }
  // Runs after .magic, so a .set of the magic field wins over it. The switches further down come
  // later still and win over both.
  for (const auto& [field, item] : as.headerWords) {
    int32_t v = 0;
    if (!valueOf(item.expression, item.line, v)) {
      result.error = "line " + std::to_string(as.errorLine) + ": " + as.error;
      return result;
    }
    header[field] = v;
  }
  if (options.setMagic) header[VMH_MAGIC] = options.magic;
  for (const auto& [name, value] : options.headerWords) {
    const int32_t field = KvmAsm_HeaderFieldIndex(name);
    if (field < 0) {
      result.error = "line 0: unknown header field '" + name + "'";
      return result;
    }
    header[field] = value;
  }
  result.headerWordCount = headerWords;

  std::vector<uint8_t>& out = result.module;
  // The file order is header, code, data words, literals and, in version 2, the jump table. It
  // must agree with the offsets and sizes put in the header above.
  for (int32_t i = 0; i < headerWords; ++i) appendWord(out, header[i]);
  out.insert(out.end(), code.begin(), code.end());
  for (int32_t word : dataWords) appendWord(out, word);
  out.insert(out.end(), litBytes.begin(), litBytes.end());
  if (as.version == 2) {
    for (int32_t word : jumpWords) appendWord(out, word);
  }
  // Limited to the file size, so that a trim longer than the file leaves an empty module instead
  // of wrapping around.
  const size_t cut = std::min(out.size(), static_cast<size_t>(as.trimFile));
  out.resize(out.size() - cut);

  // Symbol map: the procs (code symbols) first, ascending, then the data labels.
  std::string map;
  // Procs come out ascending without a sort because the instruction count only grows during pass
  // one. Labels of the other sections follow in order of definition, which need not be ascending.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (const std::string& name : as.labelOrder) {
      const labelDef_t& def = as.labels[name];
      // Code labels that are not procs are left out of the map, but they remain in result.labels.
      const bool wanted = pass == 0 ? (def.section == SECTION_CODE && def.isProc) : def.section != SECTION_CODE;
      if (!wanted) continue;
      char value[16];
      std::snprintf(value, sizeof(value), "%x", static_cast<uint32_t>(values[name]));
      // One line is section, value in hex, name: a proc f at instruction 31 gives "0 1f f".
      map += std::to_string(static_cast<int32_t>(def.section)) + " " + value + " " + name + "\n";
    }
  }
  result.symbolMap = map;
  result.labels = values;
  result.ok = true;
  return result;
}
