/* 64-bit integer arithmetic, which the bytecode has no instructions for. */
__attribute__((noinline)) int highWord(unsigned a, unsigned b) { return (int)(((unsigned long long)a * b) >> 32); }

int vmMain(int command, int a) { return highWord((unsigned)command, (unsigned)a); }
