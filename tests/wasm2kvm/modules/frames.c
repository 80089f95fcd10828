/* Frames larger than a short frame offset reaches, with values waiting on the
 * operand stack below a call's arguments: a sum whose left side is computed
 * before a call on its right, in functions that keep sixty and more values
 * alive, calling a function of ours, a system call and the translator's own
 * helpers (count of trailing and leading zeros, population count).
 * Command 0: all of them over `seed`. */
#include "testmod.h"

__attribute__((noinline)) static unsigned mix(unsigned a, unsigned b) { return (a ^ (b >> 7)) * 2654435761u + b; }

/* The value v[k] * 3 waits on the stack while mix(), test_sum_words(), ctz,
 * clz and popcount run, with about seventy values alive around them. */
__attribute__((noinline)) static unsigned waitingAcrossCalls(unsigned seed) {
  unsigned v[72];
  unsigned state = seed | 1u;
  for (int i = 0; i < 72; i++) {
    state = state * 1664525u + 1013904223u;
    v[i] = state;
  }
  unsigned a0 = v[0], a1 = v[1], a2 = v[2], a3 = v[3], a4 = v[4], a5 = v[5], a6 = v[6], a7 = v[7], a8 = v[8],
           a9 = v[9], a10 = v[10], a11 = v[11], a12 = v[12], a13 = v[13], a14 = v[14], a15 = v[15], a16 = v[16],
           a17 = v[17], a18 = v[18], a19 = v[19], a20 = v[20], a21 = v[21], a22 = v[22], a23 = v[23], a24 = v[24],
           a25 = v[25], a26 = v[26], a27 = v[27], a28 = v[28], a29 = v[29], a30 = v[30], a31 = v[31], a32 = v[32],
           a33 = v[33], a34 = v[34], a35 = v[35], a36 = v[36], a37 = v[37], a38 = v[38], a39 = v[39], a40 = v[40],
           a41 = v[41], a42 = v[42], a43 = v[43], a44 = v[44], a45 = v[45], a46 = v[46], a47 = v[47], a48 = v[48],
           a49 = v[49], a50 = v[50], a51 = v[51], a52 = v[52], a53 = v[53], a54 = v[54], a55 = v[55], a56 = v[56],
           a57 = v[57], a58 = v[58], a59 = v[59], a60 = v[60], a61 = v[61], a62 = v[62], a63 = v[63];
  for (int round = 0; round < 2; round++) {
    a0 = a0 * 3u + mix(a1, a63);
    a1 = (a1 ^ a2) + (unsigned)__builtin_ctz(a3 | 0x80000000u);
    a2 = a2 * 5u + (unsigned)test_sum_words((const int*)&v[round], 4);
    a3 = (a3 + a4) + (unsigned)__builtin_clz(a5 | 1u);
    a4 = (a4 << 1) + (unsigned)__builtin_popcount(a6);
    a5 += a4 ^ a6;  a6 += a5 >> 3;  a7 ^= a6 + a8;  a8 += a7 << 2;  a9 -= a8;
    a10 ^= a9 >> 1; a11 += a10;     a12 ^= a11 * 7u; a13 += a12;    a14 -= a13 >> 5;
    a15 ^= a14;     a16 += a15 << 3; a17 ^= a16;    a18 += a17 >> 2; a19 -= a18;
    a20 ^= a19;     a21 += a20 >> 4; a22 ^= a21;    a23 += a22 << 1; a24 -= a23;
    a25 ^= a24;     a26 += a25 >> 6; a27 ^= a26;    a28 += a27;      a29 -= a28 << 2;
    a30 ^= a29;     a31 += a30 >> 1; a32 ^= a31;    a33 += a32;      a34 -= a33 >> 3;
    a35 ^= a34;     a36 += a35 << 4; a37 ^= a36;    a38 += a37 >> 2; a39 -= a38;
    a40 ^= a39;     a41 += a40;      a42 ^= a41 >> 5; a43 += a42;    a44 -= a43 << 1;
    a45 ^= a44;     a46 += a45 >> 3; a47 ^= a46;    a48 += a47;      a49 -= a48 >> 1;
    a50 ^= a49;     a51 += a50 << 2; a52 ^= a51;    a53 += a52 >> 4; a54 -= a53;
    a55 ^= a54;     a56 += a55;      a57 ^= a56 >> 2; a58 += a57;    a59 -= a58 << 3;
    a60 ^= a59;     a61 += a60 >> 1; a62 ^= a61;    a63 += a62 * 9u + mix(a0, a62);
  }
  const unsigned all[64] = {a0,  a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13, a14, a15,
                            a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31,
                            a32, a33, a34, a35, a36, a37, a38, a39, a40, a41, a42, a43, a44, a45, a46, a47,
                            a48, a49, a50, a51, a52, a53, a54, a55, a56, a57, a58, a59, a60, a61, a62, a63};
  unsigned fold = 0;
  for (int i = 0; i < 64; i++) fold = fold * 33u + all[i] + v[64 + (i & 7)];
  return fold;
}

/* A large local array keeps the frame big at every optimisation level; the
 * match length (counted through ctz of a difference word, as compressors do)
 * is added to a value computed before it. */
__attribute__((noinline)) static int matchLengths(unsigned seed) {
  unsigned char window[256];
  unsigned state = seed;
  for (int i = 0; i < 256; i++) {
    state = state * 1103515245u + 12345u;
    window[i] = (unsigned char)((state >> 16) & 3u);
  }
  unsigned total = 0;
  for (int i = 0; i + 8 < 200; i += 3) {
    unsigned x = (unsigned)window[i] | (unsigned)window[i + 1] << 8 | (unsigned)window[i + 2] << 16 |
                 (unsigned)window[i + 3] << 24;
    unsigned y = (unsigned)window[i + 40] | (unsigned)window[i + 41] << 8 | (unsigned)window[i + 42] << 16 |
                 (unsigned)window[i + 43] << 24;
    const unsigned diff = x ^ y;
    total = total * 7u + (unsigned)(diff ? __builtin_ctz(diff) >> 3 : 4) + window[i + 5];
  }
  return (int)total;
}

int vmMain(int command, int seed) {
  switch (command) {
    case 0:
      test_out((int)waitingAcrossCalls((unsigned)seed));
      test_out(matchLengths((unsigned)seed));
      return (int)waitingAcrossCalls((unsigned)seed * 7u + 1u) ^ matchLengths((unsigned)seed + 99u);
    default: return -1;
  }
}
