// Under the sanitizers: Mesa's drivers leave allocations behind at exit from modules
// they have already unloaded, so the leak checker can neither name nor suppress them.
// It is switched off for this program only; address and undefined-behaviour checks
// stay on. (The renderer itself allocates through the hunk and the zone.)
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
