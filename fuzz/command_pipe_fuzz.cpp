// Fuzzes the command pipe: the input's bytes arrive through the pipe in reads of the
// sizes it gives, over frames, and the frame's pipe reader cuts them into lines for
// the command buffer (a 0 byte ends a line, a full buffer without a line end goes as
// it is), and the buffer runs them with the core's commands. The pipe must be closed
// again at the end. Calls the engine's frame and the core.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "engine/engine.h"
#include "engine_testing.h"
#include "fuzz_file_calls.h"
#include "fuzz_support.h"

namespace {

// The pipe's stream: [read size][bytes]..., a size of 0 ends a frame's reads.
struct pipeStream_t {
  const uint8_t* data;
  size_t size;
  size_t at;
  size_t pending;   // bytes of the current read's chunk not yet handed out
  bool frameEnded;  // the chunk of size 0 was met
};
pipeStream_t stream;

int32_t readPipe(int32_t handle, void* buffer, int32_t length) {
  if (handle != 3 || length <= 0 || stream.frameEnded || stream.at >= stream.size) {
    return 0;
  }
  if (stream.pending == 0) {
    stream.pending = stream.data[stream.at++];
    if (stream.pending == 0) {
      stream.frameEnded = true;
      return 0;
    }
  }
  size_t give = stream.pending < static_cast<size_t>(length) ? stream.pending : static_cast<size_t>(length);
  give = give < stream.size - stream.at ? give : stream.size - stream.at;
  std::memcpy(buffer, stream.data + stream.at, give);
  stream.at += give;
  stream.pending -= give;
  if (stream.at >= stream.size) {
    stream.pending = 0;
  }
  return static_cast<int32_t>(give);
}

int32_t openNothing(const char*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    armQuietDrops();
    beginSilence();
    Z_InitSmallZone();
    Z_InitMainZone();
    Cbuf_Startup();
    Cvar_Startup();
    Cmd_RegisterBuiltins();
    // exec would read files and wait would hold the rest back.
    Cmd_DropCommand("exec");
    Cmd_DropCommand("execq");
    Cmd_DropCommand("wait");
    return true;
  }();
  (void)started;
  armQuietDrops();
  // A fresh store: cvars set by earlier inputs would fill the small zone over a
  // long run, which a program whose console sets thousands of long cvars meets too.
  Cvar_Startup();
  installFuzzFileCalls(openNothing, readPipe);
  stream = pipeStream_t{data, size, 0, 0, false};
  comOpenCommandPipe("fuzzpipe");
  for (int32_t frame = 0; frame < 256 && stream.at < stream.size; ++frame) {
    stream.frameEnded = false;
    try {
      Com_ReadPipeCommands();
      Cbuf_RunPending();
    } catch (const comDrop_t&) {
      armQuietDrops();
    }
  }
  Com_CloseCommandPipe();
  Cbuf_Startup();
  if (fuzzFiles().opened != 0) {
    __builtin_trap();
  }
  return 0;
}
