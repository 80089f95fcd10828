// Print capture and drop-error helpers for tests; calls only the error routine
// and the print capture of the core.
#include "support/engine_output.h"

#include <vector>

namespace corvane_test {

namespace {

// The innermost capture's text so far, and those of the captures it interrupted.
std::string captured;
std::vector<std::string> interrupted;
int32_t depth = 0;
std::string lastPrinted;
char captureBuffer[16384];

void keepCaptured(char* buffer) { captured += buffer; }

// Later than any reading of the default clock, so the first spaced error never
// lands within the burst window of an earlier real one.
int32_t spacedNow = 1 << 30;

}  // namespace

int32_t SpacedClock() { return spacedNow += 1000; }

const std::string& LastPrinted() { return lastPrinted; }

RecoverableErrors::RecoverableErrors()
    : wasArmed_(Com_RecoveryArmed()), previousClock_(Com_Platform().elapsedMsec) {
  Com_SetClock(SpacedClock);
  Com_ArmRecovery();
}

RecoverableErrors::~RecoverableErrors() {
  if (!wasArmed_) {
    Com_DisarmRecovery();
  }
  Com_SetClock(previousClock_);
}

namespace detail {

void BeginPrintCapture() {
  if (depth++ > 0) {
    // Ending the outer capture flushes what its buffer holds into its text.
    Com_EndCapture();
    interrupted.push_back(captured);
  }
  captured.clear();
  Com_BeginCapture(captureBuffer, sizeof(captureBuffer), keepCaptured);
}

std::string EndPrintCapture() {
  Com_EndCapture();
  lastPrinted = captured;
  if (--depth > 0) {
    captured = interrupted.back() + lastPrinted;
    interrupted.pop_back();
    Com_BeginCapture(captureBuffer, sizeof(captureBuffer), keepCaptured);
  }
  return lastPrinted;
}

}  // namespace detail

}  // namespace corvane_test
