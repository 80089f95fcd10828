/* The system-call interface: fifteen arguments, float arguments and results,
 * words handed to the host through a pointer, the module entered again from
 * inside a system call (with arrays in the C stack at every level), and a
 * string read by the host.
 * Command 0: arguments; 1: re-entry `seed` levels deep; 2: the string; 3: the
 * inner call of command 1. */
#include "testmod.h"

static int words[10];

static int level(int depth) {
  int local[4];
  for (int i = 0; i < 4; i++) local[i] = depth * 10 + i;
  const int inner = depth > 0 ? test_reenter(3, depth - 1) : 1000;
  test_out(local[0] + local[3]);
  return inner + local[1] * 2;
}

int vmMain(int command, int seed) {
  switch (command) {
    case 0: {
      test_out(test_many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 + seed));
      test_out_float(test_scale(1.5f, 3 + seed));
      test_out_float(test_scale(-0.0f, 7));
      for (int i = 0; i < 10; i++) words[i] = i * i - seed;
      test_out(test_sum_words(words, 10));
      test_out(test_sum_words(words + 3, 4));
      return 0;
    }
    case 1:
    case 3: return level(seed);
    case 2: {
      static const char text[] = "Module strings reach the host";
      char copy[sizeof(text)];
      for (unsigned i = 0; i < sizeof(text); i++) copy[i] = text[i];
      copy[0] = (char)(copy[0] + seed);
      return test_string_hash(copy);
    }
    default: return -1;
  }
}
