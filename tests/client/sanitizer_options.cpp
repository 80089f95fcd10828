// Under the sanitizers: the cases that open the real window and audio device load
// Mesa's and SDL2's drivers, which leave allocations behind at exit from modules they
// have already unloaded, so the leak checker can neither name nor suppress them. It is
// switched off for this program only; address and undefined-behaviour checks stay on.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
