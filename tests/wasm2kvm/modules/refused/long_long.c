/* 64-bit division, which the translator does not carry out in 32-bit words. */
__attribute__((noinline)) int quotient(unsigned a, unsigned b) {
  return (int)(((unsigned long long)a << 20) / (b | 1u));
}

int vmMain(int command, int a) { return quotient((unsigned)command, (unsigned)a); }
