/* A system call, function pointers, floats and the C stack. */
int f(int value, float scale);

static int twice(int x) { return 2 * x; }
static int negate(int x) { return -x; }
static int (*const table[])(int) = {twice, negate};

static int viaStack(const int* values, int count) {
  int sum = 0;
  for (int i = 0; i < count; i++) sum += values[i];
  return sum;
}

int vmMain(int command, int a) {
  int local[4] = {a, a + 1, a * 2, 7};
  const float x = (float)a * 0.25f;
  /* The mask keeps the index inside the two-entry table. For command 1 and a 3: negate gives -3,
     viaStack 3 + 4 + 6 + 7 = 20, and f gets 17 and 0.75. */
  const int chosen = table[command & 1](a);
  return f(chosen + viaStack(local, 4), x < 1.0f ? x : 1.0f);
}
