/* 64-bit division of 32-bit values, as plain C reaches it: a shifted numerator
 * over a divisor that cannot be zero. */
__attribute__((noinline)) int quotient(unsigned a, unsigned b) {
  return (int)(((unsigned long long)a << 20) / (b | 1u));
}

int vmMain(int command, int a) { return quotient((unsigned)command, (unsigned)a); }
