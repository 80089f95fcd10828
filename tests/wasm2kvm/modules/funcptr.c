/* Function pointers: a table of operations chosen at run time, pointers held
 * in records, callbacks, a generic sort through a comparison function, and
 * pointers to functions of float type.
 * Command 0: the table; 1: callbacks and the generic sort. */
#include "testmod.h"

/* Makes its calls through pointers picked by index, stored in records or passed as arguments.
   Command 0 prints what the chosen functions return; command 1 sorts one array twice, and after
   each stage walks it with a callback that prints and folds the values into a shared checksum, so
   the order of the passes affects the return value. */
typedef int (*binary_t)(int, int);

static int add(int a, int b) { return (int)((unsigned)a + (unsigned)b); }
static int sub(int a, int b) { return (int)((unsigned)a - (unsigned)b); }
static int mul(int a, int b) { return (int)((unsigned)a * (unsigned)b); }
static int larger(int a, int b) { return a > b ? a : b; }
static int smaller(int a, int b) { return a < b ? a : b; }

static const binary_t operations[] = {add, sub, mul, larger, smaller};

typedef struct shape shape_t;
struct shape {
  /* The caller passes the record itself, so one call site serves every kind of shape. */
  int (*area)(const shape_t*);
  int (*perimeter)(const shape_t*);
  int w, h;
};

static int rectArea(const shape_t* s) { return s->w * s->h; }
static int rectPerimeter(const shape_t* s) { return 2 * (s->w + s->h); }
static int triArea(const shape_t* s) { return s->w * s->h / 2; }
static int triPerimeter(const shape_t* s) { return s->w + s->h + (s->w > s->h ? s->w : s->h); }

static float half(float x) { return x * 0.5f; }
static float square(float x) { return x * x; }
static float (*const floatOps[])(float) = {half, square};

static unsigned visited;
static void visit(int value) {
  /* Multiplying first makes the checksum depend on order: from 0, visiting 4 then 5 gives 17, but
     5 then 4 gives 19. */
  visited = visited * 3u + (unsigned)value;
  test_out(value);
}
static void forEach(const int* values, int count, void (*fn)(int)) {
  for (int i = 0; i < count; i++) fn(values[i]);
}

/* The sign of the difference is the order, which holds only while the difference fits an int. */
static int byValue(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }
static int byValueDescending(const void* a, const void* b) { return *(const int*)b - *(const int*)a; }

static void swapBytes(unsigned char* a, unsigned char* b, int size) {
  for (int i = 0; i < size; i++) {
    const unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

static void sortGeneric(void* base, int count, int size, int (*compare)(const void*, const void*)) {
  unsigned char* bytes = base;
  for (int i = 1; i < count; i++) {
    /* Insertion sort: j > 0 is tested first, so no element before the array is read, and stopping
       at a result of 0 keeps equal elements in order. */
    for (int j = i; j > 0 && compare(bytes + (j - 1) * size, bytes + j * size) > 0; j--) {
      swapBytes(bytes + (j - 1) * size, bytes + j * size, size);
    }
  }
}

int vmMain(int command, int seed) {
  if (command == 0) {
    for (int i = 0; i < 25; i++) {
      /* Needs i + seed to be non-negative, since % keeps the sign. With seed 3 and i = 4 the index
         is 2, so mul(3993, 9) gives 35937. */
      const binary_t op = operations[(i + seed) % 5];
      test_out(op(i * 1000 - 7, 13 - i));
    }
    shape_t shapes[3] = {
        {rectArea, rectPerimeter, 3 + seed, 4}, {triArea, triPerimeter, 6, 5}, {rectArea, triPerimeter, 7, 2}};
    for (int i = 0; i < 3; i++) {
      test_out(shapes[i].area(&shapes[i]));
      test_out(shapes[i].perimeter(&shapes[i]));
    }
    for (int i = 0; i < 4; i++) test_out_float(floatOps[(i + seed) & 1]((float)i + 1.5f));
    return 0;
  }
  if (command == 1) {
    int values[9] = {5, -3, 17, 0, 8, -20, 4, 4, 99};
    values[0] += seed;
    /* The static keeps its value between calls, so each run must start it from 0. */
    visited = 0;
    forEach(values, 9, visit);
    test_out((int)visited);
    sortGeneric(values, 9, sizeof(int), byValue);
    forEach(values, 9, visit);
    sortGeneric(values, 9, sizeof(int), (seed & 1) ? byValue : byValueDescending);
    forEach(values, 9, visit);
    return (int)visited;
  }
  return -1;
}
