/* Vector arithmetic, built with -msimd128. */
typedef int int4 __attribute__((vector_size(16)));

int4 left, right, sum;

__attribute__((noinline)) void addVectors(int4* out, const int4* a, const int4* b) { *out = *a + *b; }

int vmMain(int command, int a) {
  /* The globals start as zeros, so the sum's lanes 0 and 1 are command and a alone. */
  left[0] = command;
  right[1] = a;
  addVectors(&sum, &left, &right);
  return sum[0] + sum[1];
}
