// Print capture and drop-error helpers for tests; calls only the error routine
// and the print capture of the core.
#include "support/engine_output.h"

namespace corvane_test {

namespace {

std::string captured;
char captureBuffer[16384];

void keepCaptured(char* buffer) { captured += buffer; }

// Later than any reading of the default clock, so the first spaced error never
// lands within the burst window of an earlier real one.
int32_t spacedNow = 1 << 30;

}  // namespace

int32_t SpacedClock() { return spacedNow += 1000; }

const std::string& LastPrinted() { return captured; }

RecoverableErrors::RecoverableErrors() {
  Com_SetClock(SpacedClock);
  Com_ArmRecovery();
}

RecoverableErrors::~RecoverableErrors() {
  Com_DisarmRecovery();
  Com_SetClock(nullptr);
}

namespace detail {

void BeginPrintCapture() {
  captured.clear();
  Com_BeginCapture(captureBuffer, sizeof(captureBuffer), keepCaptured);
}

std::string EndPrintCapture() {
  Com_EndCapture();
  return captured;
}

}  // namespace detail

}  // namespace corvane_test
