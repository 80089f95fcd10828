/* Loops, a switch that becomes a branch table, bytes and words in memory. */
static unsigned char bytes[64];
static int words[16];

int vmMain(int command, int n) {
  int total = 0;
  for (int i = 0; i < n && i < 64; i++) bytes[i] = (unsigned char)(i * 7);
  for (int i = 0; i < 16; i++) words[i] = bytes[i * 4] | bytes[i * 4 + 1] << 8;
  for (int i = 0; i < 16; i++) {
    switch (words[i] & 7) {
      case 0: total += 1; break;
      case 1: total -= 2; break;
      case 2: total *= 3; break;
      case 3: total ^= 4; break;
      case 4: total += words[i]; break;
      default: total = total >> 1; break;
    }
  }
  return command ? total : (short)total;
}
