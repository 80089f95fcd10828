/* A small sort, three ways (quicksort, heapsort, insertion sort) over the same
 * pseudo-random data, with the results checked against each other and folded
 * into checksums. Command 0: `seed` selects the data; the count is 300. */
#include "testmod.h"

#define COUNT 300

static unsigned state;
static int nextRandom(void) {
  state = state * 1103515245u + 12345u;
  return (int)((state >> 8) % 20001u) - 10000;
}

static void swap(int* a, int* b) {
  const int t = *a;
  *a = *b;
  *b = t;
}

static void quicksort(int* v, int lo, int hi) {
  while (lo < hi) {
    const int pivot = v[lo + (hi - lo) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < pivot) i++;
      while (v[j] > pivot) j--;
      if (i <= j) swap(&v[i++], &v[j--]);
    }
    /* Recurse into the smaller half, loop over the larger. */
    if (j - lo < hi - i) {
      quicksort(v, lo, j);
      lo = i;
    } else {
      quicksort(v, i, hi);
      hi = j;
    }
  }
}

static void siftDown(int* v, int root, int end) {
  for (;;) {
    int child = 2 * root + 1;
    if (child > end) return;
    if (child + 1 <= end && v[child] < v[child + 1]) child++;
    if (v[root] >= v[child]) return;
    swap(&v[root], &v[child]);
    root = child;
  }
}

static void heapsort(int* v, int n) {
  for (int start = (n - 2) / 2; start >= 0; start--) siftDown(v, start, n - 1);
  for (int end = n - 1; end > 0; end--) {
    swap(&v[0], &v[end]);
    siftDown(v, 0, end - 1);
  }
}

static void insertionSort(int* v, int n) {
  for (int i = 1; i < n; i++) {
    const int x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      j--;
    }
    v[j + 1] = x;
  }
}

static int a[COUNT], b[COUNT], c[COUNT];

int vmMain(int command, int seed) {
  if (command != 0) return -1;
  state = (unsigned)seed;
  for (int i = 0; i < COUNT; i++) a[i] = b[i] = c[i] = nextRandom();
  quicksort(a, 0, COUNT - 1);
  heapsort(b, COUNT);
  insertionSort(c, COUNT);
  int agree = 1, ordered = 1;
  unsigned checksum = 0;
  for (int i = 0; i < COUNT; i++) {
    agree &= a[i] == b[i] && b[i] == c[i];
    if (i > 0) ordered &= a[i - 1] <= a[i];
    checksum = checksum * 31u + (unsigned)a[i];
  }
  test_out(agree);
  test_out(ordered);
  test_out((int)checksum);
  for (int i = 0; i < COUNT; i += 37) test_out(a[i]);
  return a[COUNT / 2];
}
