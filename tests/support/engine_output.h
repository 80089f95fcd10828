// What tests need around the error routine and printing: the text a piece of code
// prints (through the print capture, so it is the engine's own output whichever
// stream the console writes to), and the drop error it raises.
#pragma once

#include <cstdint>
#include <string>

#include "core/common.h"

namespace corvane_test {

// A clock for the error routine that moves one second per reading, so a run of
// drop errors in a test is never taken for an error loop.
int32_t SpacedClock();

// While alive: the recovery point counts as armed and the error routine runs on
// SpacedClock, so code under test may raise drop errors. Puts back the recovery
// point's state and the clock it found, so it nests inside a suite that arms the
// recovery point for its whole run.
class RecoverableErrors {
 public:
  RecoverableErrors();
  ~RecoverableErrors();
  RecoverableErrors(const RecoverableErrors&) = delete;
  RecoverableErrors& operator=(const RecoverableErrors&) = delete;

 private:
  bool wasArmed_;
  comClock_t previousClock_;
};

// Starts and ends a print capture around fn and returns everything printed; the
// capture ends also when fn throws. A PrintedBy inside another one returns its own
// text, which the outer one then holds too.
template <typename Fn>
std::string PrintedBy(Fn fn);

// What the last PrintedBy to end captured, also when fn threw out of it.
const std::string& LastPrinted();

// The text of the drop (or disconnect) error fn raises, or "<no drop>". fn runs with
// recoverable errors (RecoverableErrors) and its printing captured, so the drop's
// banner stays off the console.
template <typename Fn>
std::string DropTextOf(Fn fn);

namespace detail {
void BeginPrintCapture();
std::string EndPrintCapture();
}  // namespace detail

template <typename Fn>
std::string PrintedBy(Fn fn) {
  detail::BeginPrintCapture();
  try {
    fn();
  } catch (...) {
    // A drop out of fn must not leave every later print captured.
    detail::EndPrintCapture();
    throw;
  }
  return detail::EndPrintCapture();
}

template <typename Fn>
std::string DropTextOf(Fn fn) {
  RecoverableErrors armed;
  try {
    PrintedBy(fn);
  } catch (const comDrop_t&) {
    return Com_LastErrorText();
  }
  return "<no drop>";
}

}  // namespace corvane_test
