/* Recursion: a doubly recursive function, Ackermann's function, mutual
 * recursion, recursion with arrays in the C stack at every level, and a deep
 * recursion that does work after each call (so it cannot become a loop).
 * Command 0: the small ones; 1: deep recursion of `seed` levels. */
#include "testmod.h"

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static unsigned ackermann(unsigned m, unsigned n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static int isOdd(unsigned n);
static int isEven(unsigned n) { return n == 0 ? 1 : isOdd(n - 1) * 3 % 4; }
static int isOdd(unsigned n) { return n == 0 ? 0 : isEven(n - 1) * 5 % 6; }

/* Fills a local array, passes it down, folds it in after the call returns. */
static int stacked(int depth, const int* parent) {
  int local[6];
  for (int i = 0; i < 6; i++) local[i] = (parent ? parent[(i + 1) % 6] : i) * 3 + depth;
  if (depth == 0) return local[0] + local[5];
  const int below = stacked(depth - 1, local);
  int sum = below;
  for (int i = 0; i < 6; i++) sum = (sum * 31 + local[i]) & 0xfffff;
  return sum;
}

static int deep(int n, int* buffer) {
  if (n == 0) return 1;
  buffer[n & 63] += n;
  const int r = deep(n - 1, buffer);
  return (r * 31 + buffer[n & 63]) & 0xffff;
}

/* Towers of Hanoi: the moves, folded. */
static unsigned hanoi(int n, int from, int to, int via, unsigned acc) {
  if (n == 0) return acc;
  acc = hanoi(n - 1, from, via, to, acc);
  acc = acc * 7u + (unsigned)(from * 3 + to);
  return hanoi(n - 1, via, to, from, acc);
}

int vmMain(int command, int seed) {
  if (command == 0) {
    for (int n = 0; n <= 20; n++) test_out(fib(n + seed));
    for (unsigned n = 0; n < 5; n++) test_out((int)ackermann(2, n + (unsigned)seed));
    test_out((int)ackermann(3, 3));
    for (unsigned n = 0; n < 40; n += 7) test_out(isEven(n + (unsigned)seed));
    test_out(stacked(12 + seed, 0));
    test_out((int)hanoi(10 + seed, 1, 3, 2, 0));
    return fib(15);
  }
  if (command == 1) {
    int buffer[64];
    for (int i = 0; i < 64; i++) buffer[i] = i;
    const int r = deep(seed, buffer);
    test_out(r);
    test_out(buffer[17]);
    return r;
  }
  return -1;
}
