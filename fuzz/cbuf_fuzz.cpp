// Fuzzes the command-buffer splitter: the lines a recording command receives
// must be exactly those a straightforward model of the splitting rules finds.
// A second pass runs the same text with the built-in commands and a command
// that inserts text, for the sanitizers only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/kstring.h"
#include "core/zone.h"

namespace {

std::vector<std::string> recorded;

void recordLine() { recorded.emplace_back(Cmd_WholeLine()); }
void insertArgs() { Cbuf_InsertText(Cmd_JoinArgs()); }

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// Splits text into command lines the way the buffer should: a line ends at a
// line end outside a block comment, at ';' outside quotes and comments, or just
// after the '/' of a "*/" that closes a block comment outside quotes.
std::vector<std::string> modelLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    bool quoted = false;
    bool lineComment = false;
    bool blockComment = false;
    size_t end = text.size();  // position of the terminator
    size_t taken = 0;          // characters of the terminator taken with the line
    for (size_t i = start; i < text.size(); i++) {
      char c = text[i];
      if (c == '"') {
        quoted = !quoted;
      }
      if (!quoted && i + 1 < text.size()) {
        char next = text[i + 1];
        if (!blockComment && c == '/' && next == '/') {
          lineComment = true;
        } else if (!lineComment && c == '/' && next == '*') {
          blockComment = true;
        } else if (blockComment && c == '*' && next == '/') {
          end = i + 1;
          taken = 1;
          break;
        }
      }
      if (!quoted && !lineComment && !blockComment && c == ';') {
        end = i;
        taken = 1;
        break;
      }
      if (!blockComment && (c == '\n' || c == '\r')) {
        end = i;
        taken = 1;
        break;
      }
    }
    lines.push_back(text.substr(start, end - start));
    start = end + taken;
  }
  return lines;
}

// The lines the recording command should see: those no longer than a line may
// be whose first argument names it.
std::vector<std::string> expectedRecords(const std::string& text) {
  std::vector<std::string> expected;
  for (const std::string& line : modelLines(text)) {
    if (line.size() > static_cast<size_t>(MAX_CBUF_LINE - 1)) {
      continue;
    }
    Cmd_Tokenize(line.c_str());
    if (Cmd_ArgCount() > 0 && K_CompareNoCase(Cmd_ArgAt(0), "rec") == 0) {
      expected.push_back(line);
    }
  }
  return expected;
}

bool started = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started) {
    started = true;
    // Overflow messages, echo and exec would flood the fuzzer's output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
      return 0;
    }
    Z_InitSmallZone();
    Cmd_AddCommand("rec", recordLine);
  }
  // The text is cut at its first 0 byte, as every caller's text is.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();

  // Pass 1: only the recording command exists, so nothing changes the buffer
  // while it runs.
  Cbuf_Startup();
  recorded.clear();
  Cbuf_AddText(text.c_str());
  Cbuf_RunPending();
  std::vector<std::string> expected;
  if (text.size() < static_cast<size_t>(CBUF_SIZE)) {  // else the text overflows
    // The buffer keeps byte 1 for the ends of nested scripts: queued text has '?'.
    std::string queued = text;
    for (char& c : queued) {
      if (c == '\x01') {
        c = '?';
      }
    }
    expected = expectedRecords(queued);
  }
  check(recorded == expected);

  // Pass 2: with the built-ins (wait, exec, echo ...) and a command that
  // inserts text, a few runs and then a fresh buffer.
  if (Cmd_LookupCommand("echo") == nullptr) {
    Cmd_RegisterBuiltins();
    Cmd_AddCommand("ins", insertArgs);
  }
  Cbuf_Startup();
  Cbuf_AddText(text.c_str());
  Cbuf_InsertText(text.c_str());
  for (int run = 0; run < 4; run++) {
    Cbuf_RunPending();
  }
  Cmd_DropCommand("wait");  // pass 1 of the next input must not wait
  Cmd_DropCommand("echo");
  Cmd_DropCommand("exec");
  Cmd_DropCommand("execq");
  Cmd_DropCommand("vstr");
  Cmd_DropCommand("cmdlist");
  Cmd_DropCommand("ins");
  Cbuf_Startup();
  return 0;
}
