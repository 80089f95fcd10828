// The build date of the version texts, in one translation unit so that every text
// that shows it agrees. Calls nothing.
#include "core/version.h"

const char* Com_BuildDate() { return __DATE__; }
