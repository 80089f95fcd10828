/* What the test programs share. Each program is compiled twice: natively into
 * the test (vmMain renamed, every other name static), and into a module, where
 * these functions are imports that become the system calls of syscalls.txt. The
 * test implements them for both. Everything a program computes goes out through
 * test_out, so the two builds can be compared word for word. */
#ifndef TESTMOD_H
#define TESTMOD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Appends value to the program's output. */
void test_out(int value);
/* Sum of count words at words, read by the host from the module's memory. */
int test_sum_words(const int* words, int count);
/* A hash of the zero-terminated bytes at text, read by the host. */
int test_string_hash(const char* text);
/* Enters the program again with (command, value) and returns its result. */
int test_reenter(int command, int value);
/* value * factor, computed by the host: a float argument and a float result. */
float test_scale(float value, int factor);
/* A weighted sum of fifteen arguments, the most a system call passes. */
int test_many(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, int m, int n, int o);

#ifdef __cplusplus
}
#endif

/* A float's bits, with every NaN given the same bits: NaN payloads differ
 * between processors and are no part of C's results. */
static inline void test_out_float(float value) {
  union {
    float f;
    int i;
  } bits;
  bits.f = value;
  test_out(value != value ? 0x7fc00000 : bits.i);
}

#endif
