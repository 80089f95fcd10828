// Fuzzes demo playback: the input becomes "demos/fuzz.dm_71" in a scratch game
// directory and "demo fuzz" plays it through the record reader into the client's
// server-message parser, to the end of the file or the first fault. With the first
// byte's bit 0 the rest is a list of records (sequence and length, little-endian)
// whose bodies are plain bytes, coded here before the file is written, so that
// mutations land on fields rather than on the Huffman code; a length that is not a
// body's (-1, another negative, 0, past 16384, past the input) is written as it is.
// Otherwise the rest is the file as it stands. Nothing may crash or overrun; faults
// are drop errors or a message that ends playback.
// Seeds in corpus/demo_files were written by this Python (python3, run in the folder):
//   import struct
//   w = lambda v: struct.pack('<i', v)
//   gs = w(0) + b'\x02' + w(0) + b'\x03' + struct.pack('<h', 0) + b'\\mapname\\brinefold\x00' \
//        + b'\x03' + struct.pack('<h', 1) + b'\\sv_serverid\\9\x00' + b'\x08' + w(0) + w(0) + b'\x08'
//   cmd = w(0) + b'\x05' + w(1) + b'print hi\x00' + b'\x08'
//   rec = lambda s, b: w(s) + w(len(b)) + b
//   for name, body in [('complete', rec(1, gs) + rec(2, cmd) + w(-1) + w(-1)), ('noend', rec(1, gs) + rec(2, cmd)),
//                      ('negative', rec(1, gs) + w(2) + w(-5)), ('zero', rec(1, gs) + w(2) + w(0)),
//                      ('long', rec(1, gs) + w(2) + w(16385)), ('truncated', rec(1, gs) + w(2) + w(30) + b'abc')]:
//       open(name, 'wb').write(b'\x01' + body)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
#include "net/msg.h"
#include "server/server.h"

namespace {

std::string demoFile;

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("16");
  Cvar_AssignString("dedicated", "0");
  SV_InitSubsystem();
  const std::string root = scratchRoot("demo_files");
  writeScratchFile(root + "/basek3/default.cfg", "// fuzzing\n");
  writeMenusModule(root);
  startScratchFileSystem(root, "");
  CL_InitConnection();
  CL_AddDemoCommands();
  // A demo's game state hands the level over, which starts what is missing: no sound
  // device is opened for each input.
  Cvar_AssignString("s_initsound", "0");
  Cvar_AssignString("cl_running", "1");
  demoFile = root + "/basek3/demos/fuzz.dm_71";
}

int32_t readWord(const uint8_t* p) {
  int32_t little = 0;
  std::memcpy(&little, p, 4);
  return K_ByteSwap32(little);
}

std::string wordBytes(int32_t value) {
  const int32_t little = K_ByteSwap32(value);
  return std::string(reinterpret_cast<const char*>(&little), 4);
}

// The records of data with plain bodies, coded.
std::string codeRecords(const uint8_t* data, size_t size) {
  std::string out;
  size_t at = 0;
  static uint8_t coded[MAX_MSGLEN];
  while (at + 8 <= size) {
    const int32_t sequence = readWord(data + at);
    const int32_t length = readWord(data + at + 4);
    at += 8;
    out += wordBytes(sequence);
    if (length <= 0 || length > MAX_MSGLEN || static_cast<size_t>(length) > size - at) {
      out += wordBytes(length);
      continue;
    }
    msg_t msg;
    MSG_InitBuffer(&msg, coded, sizeof(coded));
    for (int32_t i = 0; i < length; i++) {
      MSG_WriteUint8(&msg, data[at + static_cast<size_t>(i)]);
    }
    at += static_cast<size_t>(length);
    out += wordBytes(msg.hasOverflowed ? MAX_MSGLEN + 1 : msg.size);
    out.append(reinterpret_cast<const char*>(coded), static_cast<size_t>(msg.size));
  }
  out.append(reinterpret_cast<const char*>(data + at), size - at);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size < 1 || size > 65536) {
    return 0;
  }
  const std::string file = (data[0] & 1) ? codeRecords(data + 1, size - 1)
                                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  writeScratchFile(demoFile, file);
  try {
    Cmd_ExecuteLine("demo fuzz");
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  try {
    // The error routine's disconnect: the file is closed and the records cleared.
    CL_DropConnection(1);
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  beginSilence();
  return 0;
}
