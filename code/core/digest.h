// MD4 and MD5 message digests. MD4 gives the 32-bit block checksums that map
// files and pk3 archives are identified by; MD5 gives file fingerprints.
// Both read input bytes as little-endian words on every host.
// Calls nothing outside this module.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- MD4 -----------------------------------------------------------------------

struct md4State_t {
  uint32_t words[4];  // A, B, C, D
  uint32_t count;     // bytes processed
};

// The standard starting words and a zero count.
void Md4_Init(md4State_t* state);
// The MD4 compression of one 64-byte block given as 16 words (already read
// little-endian). Leaves the count to the caller.
void Md4_ProcessBlock(md4State_t* state, const uint32_t block[16]);
// Adds the last count bytes to the digest, pads them (one or two blocks) and
// completes it: the digest is then A, B, C, D of state->words, each written
// little-endian. Whole blocks among the bytes are processed first. The length
// put in the padding is the byte count times 8 modulo 2^32.
void Md4_Finish(md4State_t* state, const uint8_t* remaining, uint32_t count);

// MD4 of length bytes folded to 32 bits: the XOR of the digest's four words, each
// read from the digest bytes in the host's byte order. Callers pass the result
// through the little-endian reader (K_ByteSwap32) before they store, compare or
// send it; that value is A ^ B ^ C ^ D on every host. A length of 0 or less is
// the empty message.
uint32_t Com_Md4Checksum(const void* buffer, int32_t length);

// ---- MD5 -----------------------------------------------------------------------

struct md5Context_t {
  uint32_t words[4];
  uint64_t bitCount;
  uint8_t buffer[64];
};

// The standard starting words, nothing buffered.
void Md5_Init(md5Context_t* context);
// The MD5 compression of one 64-byte block given as 16 words (already read
// little-endian) into the four state words.
void Md5_ProcessBlock(uint32_t words[4], const uint32_t block[16]);
// Feeds length bytes, gathering them into 64-byte blocks.
void Md5_Update(md5Context_t* context, const void* bytes, size_t length);
// Pads and completes the digest into the 16 bytes of digest (A, B, C, D, each
// little-endian). Start the context again before feeding it more.
void Md5_Final(md5Context_t* context, uint8_t digest[16]);
