// Built into the client program only under the sanitizers: Mesa's and SDL2's drivers
// leave allocations behind at exit from modules they have already unloaded, which the
// leak checker can neither name nor suppress. Leak checking is off for this program;
// address and undefined-behaviour checks stay on.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
