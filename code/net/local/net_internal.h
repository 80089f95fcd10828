// What the message buffers (msg.cpp) share inside code/net: the words of the fixed
// message code, so a writer that gathers a whole record in a register can code its
// bytes without a call per write.
#pragma once

#ifndef CORVANE_BUILDING_NET
#error "net/local headers are private to code/net"
#endif

#include <cstdint>

struct msgCodeWord_t {
  uint32_t bits;   // the path in stream order: the bit next to the root in bit 0
  int32_t length;  // 0: longer than 32 bits, coded through the tree
};

// The word of every symbol (0..256), the code built first if it is not yet.
const msgCodeWord_t* msgCodeWords();
// The longest word among the byte symbols 0..255, or 0 when one is longer than 32
// bits (the code built first if it is not yet).
int32_t msgLongestByteWord();
