/* Structs and arrays in memory: initialised tables of mixed records (chars,
 * shorts, ints, floats, pointers), struct copies, arguments and results by
 * value, unions, bit fields, packed (unaligned) fields, 2-D arrays, local
 * arrays initialised from constants, static locals, and the memory routines.
 * Every command leaves the tables as it found them, so that repeated runs agree.
 * Command 0: the tables; 1: copies and arguments; 2: arrays; 3: bytes; 4: the
 * number of times it was called (the data image starts afresh with each load). */
#include "testmod.h"

/* Runs one group of memory operations per command and sends each result through test_out, so that
   a wrong offset, width or sign shows up as a different number. The file-level tables keep their
   contents between calls; commands 0 and 1 therefore undo each change to items and counter before
   they return. outItem turns a record into seven numbers, with nameSum folding its two strings.
   Command 4 is the one whose return value depends on earlier calls. */
typedef __SIZE_TYPE__ size_t;
void* memcpy(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
void* memmove(void* destination, const void* source, size_t count);
int memcmp(const void* left, const void* right, size_t count);

/* The fields before tag take 24 bytes whatever the pointer size: name and health fill bytes 0 to
   11, flags and bias 12 and 13, and two bytes of padding put score at 16. */
typedef struct {
  char name[10];
  short health;
  unsigned char flags;
  signed char bias;
  int score;
  float speed;
  const char* tag;
} item_t;

static item_t items[] = {
    {"armor", 100, 3, -4, 250, 1.5f, "protection"},
    {"shotgun", -10, 1, 7, -7, 2.25f, "weapon"},
    {"medkit", 32767, 255, -128, 123456789, -0.125f, "health"},
    {"", -32768, 0, 127, -1, 1e10f, ""},
};

static const short shortTable[] = {-1, 2, -300, 4000, -32768, 32767, 0, 17};
static const unsigned char byteTable[] = {0, 1, 127, 128, 200, 255, 9, 10, 11};
static int grid[6][7];
static int counter = 40;

/* The widths add up to 32 bits, so the four fields can share one word, and a store to one must
   keep the bits of the others. */
typedef struct {
  unsigned low : 3;
  unsigned mid : 9;
  int sign : 5;
  unsigned high : 15;
} bits_t;

/* Without padding value sits at offset 1, half at 5 and ratio at 7, and a record takes 11 bytes,
   so array elements start at 0, 11 and 22. */
typedef struct __attribute__((packed)) {
  char tag;
  int value;
  short half;
  float ratio;
} packed_t;

typedef union {
  int i;
  float f;
  unsigned u;
} word_t;

typedef struct {
  int x, y, z;
  float w;
} vec_t;

/* Each step triples the sum, so order counts: "ab" gives 97 * 3 + 98 = 389. An empty string gives
   0. */
static int nameSum(const char* s) {
  int sum = 0;
  while (*s) sum = sum * 3 + *s++;
  return sum;
}

/* v is the callee's own copy, so the caller's vector keeps its values. With k = 4, {1, -2, 3, 0.5}
   comes back as {4, -8, -1, 2.0}; z is reduced by k, not multiplied. */
static vec_t scaled(vec_t v, int k) {
  v.x *= k;
  v.y *= k;
  v.z -= k;
  v.w *= (float)k;
  return v;
}

static int dot(const vec_t* a, const vec_t* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

static int tick(void) {
  static int calls = 5;
  return calls++ * 2;
}

static void outItem(const item_t* item) {
  test_out(nameSum(item->name));
  test_out(item->health);
  test_out(item->flags);
  test_out(item->bias);
  test_out(item->score);
  test_out_float(item->speed);
  test_out(nameSum(item->tag));
}

int vmMain(int command, int seed) {
  switch (command) {
    case 0: {
      for (int i = 0; i < 4; i++) outItem(&items[(i + seed) & 3]);
      for (int i = 0; i < 8; i++) test_out(shortTable[(i + seed) & 7]);
      for (int i = 0; i < 9; i++) test_out(byteTable[i + seed]);
      items[1].health = (short)(items[1].health - 5);
      /* XOR with the same mask twice restores the byte: 255 becomes 240 here and 255 again below. */
      items[2].flags ^= 0x0f;
      items[0].name[0] = 'A';
      outItem(&items[1]);
      outItem(&items[2]);
      test_out(nameSum(items[0].name));
      items[1].health = (short)(items[1].health + 5);
      items[2].flags ^= 0x0f;
      items[0].name[0] = 'a';
      test_out(counter);
      counter += seed + 2;
      test_out(counter);
      counter -= seed + 2;
      /* Pointers make the record's size differ between hosts; the rest does not. */
      return (int)(sizeof(item_t) - sizeof(const char*));
    }
    case 1: {
      /* The saved record must be taken before items[3] is overwritten; it is what puts the table
         back. */
      const item_t saved = items[3];
      item_t copy = items[2];
      copy.score += 1;
      items[3] = copy;
      outItem(&items[3]);
      items[3] = saved;
      outItem(&items[3]);
      vec_t a = {1 + seed, -2, 3, 0.5f};
      vec_t b = scaled(a, 4);
      test_out(b.x);
      test_out(b.y);
      test_out(b.z);
      test_out_float(b.w);
      test_out(dot(&a, &b));
      vec_t list[5];
      /* For seed 0 the products with a are 9 + 2k, so after the swap of first and last the loop
         below sends 13, 7, 9, 11, 5. */
      for (int i = 0; i < 5; i++) list[i] = scaled(a, i - 2);
      vec_t swap = list[0];
      list[0] = list[4];
      list[4] = swap;
      for (int i = 0; i < 5; i++) test_out(dot(&list[i], &a));
      bits_t bits = {5, 300, -9, 0x7abc};
      /* mid holds 9 bits and wraps modulo 512: seed 0 gives 307, seed 205 gives 0. sign holds -16
         to 15, and -9 + 3 = -6 fits. */
      bits.mid += (unsigned)seed + 7u;
      bits.sign = (int)bits.sign + 3;
      test_out((int)bits.low);
      test_out((int)bits.mid);
      test_out(bits.sign);
      test_out((int)bits.high);
      packed_t packed[3];
      for (int i = 0; i < 3; i++) {
        packed[i].tag = (char)('a' + i);
        packed[i].value = 0x01020304 * (i + 1) + seed;
        packed[i].half = (short)(-1000 * i);
        packed[i].ratio = 0.25f * (float)i;
      }
      for (int i = 0; i < 3; i++) {
        test_out(packed[i].tag);
        test_out(packed[i].value);
        test_out(packed[i].half);
        test_out_float(packed[i].ratio);
      }
      word_t w;
      w.f = -2.5f;
      test_out(w.i);
      /* Flips only the float's sign bit, so -2.5 reads back as 2.5. */
      w.u ^= 0x80000000u;
      test_out_float(w.f);
      /* The first call has its own statement because C does not fix the order of two calls within
         one expression. The difference is 2 however often tick ran before. */
      const int first = tick();
      test_out(tick() - first);
      return 1;
    }
    case 2: {
      for (int r = 0; r < 6; r++) {
        for (int c = 0; c < 7; c++) grid[r][c] = r * 10 + c + seed;
      }
      unsigned sum = 0;
      for (int c = 0; c < 7; c++) {
        for (int r = 0; r < 6; r++) sum = sum * 3u + (unsigned)grid[r][c];
      }
      test_out((int)sum);
      const int primes[12] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
      /* Starts one past the end, and the loop steps back before it reads. The last prime is
         doubled most often, giving 132452. */
      const int* p = primes + 12;
      int total = 0;
      while (p != primes) total = total * 2 + *--p;
      test_out(total);
      int local[40];
      memset(local, 0, sizeof(local));
      for (int i = 0; i < 40; i += 3) local[i] = i * i;
      /* Both moves overlap their source, so memcpy would not do. Afterwards local[i] for i below
         20 holds the value first stored at i + 3: local[0] is 9. */
      memmove(local + 2, local, 30 * sizeof(int));
      memmove(local, local + 5, 20 * sizeof(int));
      for (int i = 0; i < 40; i++) test_out(local[i]);
      int other[40];
      memcpy(other, local, sizeof(local));
      test_out(memcmp(other, local, sizeof(local)));
      other[39] = -1;
      /* memcmp compares unsigned bytes: the 0xff of -1 ranks above 0xf1, the low byte of 1521, so
         this sends 0. */
      test_out(memcmp(other, local, sizeof(local)) < 0);
      return 2;
    }
    case 3: {
      unsigned char bytes[37];
      for (int i = 0; i < 37; i++) bytes[i] = (unsigned char)(i * 37 + seed);
      memmove(bytes + 1, bytes, 35);
      memset(bytes + 3, 0xee, 5);
      unsigned hash = 2166136261u;
      for (int i = 0; i < 37; i++) hash = (hash ^ bytes[i]) * 16777619u;
      test_out((int)hash);
      short halves[9];
      for (int i = 0; i < 9; i++) halves[i] = (short)(i * -3000 + seed);
      /* Runs downwards so that each element adds its neighbour's original value. Sums wrap to 16
         bits: for seed 0, -24000 - 21000 = -45000 is stored as 20536. */
      for (int i = 8; i > 0; i--) halves[i] = (short)(halves[i] + halves[i - 1]);
      for (int i = 0; i < 9; i++) test_out(halves[i]);
      signed char signedBytes[5] = {-1, -128, 127, 0, 5};
      for (int i = 0; i < 5; i++) test_out(signedBytes[i] * (i + seed + 1));
      return 3;
    }
    case 4: {
      static int calls;
      return ++calls;
    }
    default: return -1;
  }
}
