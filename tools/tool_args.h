// What the command-line tools (kvmasm, wasm2kvm, mkmap, mknav) share in reading
// their arguments: switch prefixes, numbers in a range, the default output name
// made from the input's, and reading the input text. Header only, since wasm2kvm also configures on its own.
// Calls only the C library and std::string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

// True when text starts with prefix.
inline bool ToolArgs_StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads text as a whole number (decimal, 0x hexadecimal or 0 octal) within
// low..high into *out. Otherwise prints "<tool>: bad number '<text>'" and
// returns false, leaving *out alone.
inline bool ToolArgs_ParseNumber(const char* tool, const char* text, int64_t low, int64_t high, int64_t* out) {
  char* stop = nullptr;
  const long long v = std::strtoll(text, &stop, 0);
  if (!*text || *stop || v < low || v > high) {
    std::fprintf(stderr, "%s: bad number '%s'\n", tool, text);
    return false;
  }
  *out = v;
  return true;
}

// The output file of input when no -o is given: input with the extension of its
// last path component replaced by extension (".kvm"), or extension appended when
// that component has none. Dots in directory names are not extensions:
// "dir.d/mod" gives "dir.d/mod.kvm".
inline std::string ToolArgs_DefaultOutputName(std::string_view input, std::string_view extension) {
  const size_t dot = input.find_last_of('.');
  const size_t slash = input.find_last_of('/');
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  std::string output(hasExtension ? input.substr(0, dot) : input);
  output += extension;
  return output;
}

// The whole text of the input file, or of standard input for "-". Prints
// "<tool>: cannot read <path>" and returns false when the file cannot be opened.
inline bool ToolArgs_ReadInput(const char* tool, const char* path, std::string* out) {
  std::stringstream text;
  if (std::strcmp(path, "-") == 0) {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", tool, path);
      return false;
    }
    text << in.rdbuf();
  }
  *out = text.str();
  return true;
}
