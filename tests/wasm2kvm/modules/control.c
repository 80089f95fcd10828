/* Control flow: switch statements that become branch tables (dense, with
 * fall-through, with a default in the middle), a sparse switch that becomes
 * comparisons, nested loops with break, continue and goto, do-while loops,
 * short-circuit conditions and early returns.
 * Command 0: switches over a range; 1: loops; 2: conditions. */
#include "testmod.h"

static int dense(int x) {
  switch (x) {
    case 0: return 3;
    case 1: return 14;
    case 2: return 15;
    case 3: return 92;
    case 4: return 65;
    case 5: return 35;
    case 6: return 89;
    case 7: return 79;
    case 8: return 32;
    case 9: return 38;
    default: return -1;
  }
}

static int fallThrough(int x, int y) {
  int r = y;
  switch (x) {
    case 1:
      r += 1;
      /* fall through */
    case 2:
      r *= 3;
      /* fall through */
    case 3: r -= 7; break;
    case 5: r ^= 0x55; break;
    case 6:
    case 7: r = r * r; break;
    case 8:
      r = -r;
      /* fall through */
    default: r += 100; break;
    case 10: r <<= 3; break;
    case 11: return r / 2;
  }
  return r + x;
}

static int sparse(int x) {
  switch (x) {
    case -100: return 1;
    case 7: return 2;
    case 1000: return 3;
    case 65536: return 4;
    case 123456789: return 5;
    case -2147483647 - 1: return 6;
    default: return 0;
  }
}

/* A state machine: a switch inside a loop, driven by its own results. */
static int machine(int input) {
  int state = 0, steps = 0, acc = input;
  while (state != 9 && steps < 200) {
    switch (state) {
      case 0: state = (acc & 1) ? 1 : 2; break;
      case 1:
        acc = acc * 3 + 1;
        state = 3;
        break;
      case 2:
        acc /= 2;
        state = 3;
        break;
      case 3: state = acc <= 1 ? 9 : 0; break;
      default: state = 9; break;
    }
    steps++;
  }
  return steps * 1000 + acc;
}

static void loops(int n) {
  int total = 0;
  for (int i = 0; i < n; i++) {
    if (i % 3 == 0) continue;
    for (int j = i; j < n; j += 2) {
      if (j * i > 500) break;
      total += j - i;
    }
  }
  test_out(total);

  int k = n, count = 0;
  do {
    k = (k & 1) ? k * 3 + 1 : k / 2;
    count++;
  } while (k != 1 && count < 1000);
  test_out(count);

  /* A search with goto out of two loops. */
  int found = -1;
  for (int a = 1; a < n; a++) {
    for (int b = a; b < n; b++) {
      if (a * a + b * b == 25 * 25) {
        found = a * 100 + b;
        goto done;
      }
    }
  }
done:
  test_out(found);

  unsigned bits = (unsigned)n * 2654435761u, runs = 0;
  while (bits) {
    while (bits & 1u) bits >>= 1;
    runs++;
    while (bits && !(bits & 1u)) bits >>= 1;
  }
  test_out((int)runs);
}

static int classify(int a, int b, int c) {
  if (a > 0 && b > 0 && c > 0) return 1;
  if (a < 0 || (b < 0 && c != 0)) return 2;
  if (!(a == b) && (b == c || a == c)) return 3;
  return a == 0 ? 4 : 5;
}

int vmMain(int command, int seed) {
  switch (command) {
    case 0:
      for (int x = -3 + seed; x < 14 + seed; x++) {
        test_out(dense(x));
        test_out(fallThrough(x, x * 7 - 20));
        test_out(machine(x + 27));
      }
      test_out(sparse(-100 + seed));
      test_out(sparse(7 + seed));
      test_out(sparse(1000 + seed));
      test_out(sparse(65536 + seed));
      test_out(sparse(123456789 + seed));
      test_out(sparse(-2147483647 - 1 + seed));
      test_out(sparse(8 + seed));
      return 0;
    case 1:
      loops(40 + seed);
      loops(7 + seed);
      return 1;
    case 2: {
      unsigned sum = 0;
      for (int a = -2; a <= 2; a++) {
        for (int b = -2; b <= 2; b++) {
          for (int c = -2; c <= 2; c++) sum = sum * 7u + (unsigned)classify(a + seed, b, c);
        }
        test_out((int)sum);
      }
      return (int)(sum & 0xffffu);
    }
    default: return -1;
  }
}
