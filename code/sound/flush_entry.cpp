// S_FlushSoundBuffer alone in its file: the dedicated program and the test programs
// bring their own versions of this entry point, and from the library archive this
// object is then never pulled in beside theirs.
// May call: the front end.
#include "sound_internal.h"
#include "sound/sound.h"

void S_FlushSoundBuffer() { sndForwardFlush(); }
