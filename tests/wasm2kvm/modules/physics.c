/* A fixed-point physics step: 16.16 numbers, particles under gravity bouncing
 * in a box with damping and pairwise collisions, with a multiplication, a
 * division and a square root that need no 64-bit arithmetic.
 * Command 0: `seed` steps, then the state folded. */
#include "testmod.h"

/* Simulates the particles for the requested number of steps and folds their positions and
   velocities into a checksum. setUp rewrites the shared particle array on each run, so equal step
   counts give equal results. A step first moves every particle and reflects it at the walls, then
   lets each pair exchange speed; the fold reads the array after that. All run-time arithmetic is
   on integers, through fxmul, fxdiv and fxsqrt. */
typedef int fixed_t;
#define FIXED_ONE 65536
#define FIXED(x) ((fixed_t)((x)*FIXED_ONE))
#define PARTICLES 24

/* (a * b) >> 16 from 16-bit halves; wrapping sums are exact modulo 2^32. */
static fixed_t fxmul(fixed_t a, fixed_t b) {
  /* The high halves keep the sign and the low halves are unsigned. For -0.5 * 1.5 the high part is
     -65536, the middle 0 and the low 16384: -49152, or -0.75. */
  const int ah = a >> 16, bh = b >> 16;
  const unsigned al = (unsigned)a & 0xffffu, bl = (unsigned)b & 0xffffu;
  const unsigned high = ((unsigned)ah * (unsigned)bh) << 16;
  const unsigned middle = (unsigned)ah * bl + al * (unsigned)bh;
  return (fixed_t)(high + middle + ((al * bl) >> 16));
}

/* (a << 16) / b for |a| < 2^15 * FIXED_ONE, by long division. */
static fixed_t fxdiv(fixed_t a, fixed_t b) {
  if (b == 0) return a < 0 ? -0x7fffffff : 0x7fffffff;
  const int negative = (a < 0) != (b < 0);
  /* Negating as unsigned also works for the most negative int, whose magnitude no int can hold. */
  unsigned n = a < 0 ? 0u - (unsigned)a : (unsigned)a;
  const unsigned d = b < 0 ? 0u - (unsigned)b : (unsigned)b;
  unsigned q = n / d, r = n % d;
  /* Each round yields one fraction bit. r stays below d, which is at most 2^31, so the shift
     cannot overflow. -7 / 3 gives -152917, cut towards zero. */
  for (int i = 0; i < 16; i++) {
    r <<= 1;
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1u;
    }
  }
  return negative ? (fixed_t)(0u - q) : (fixed_t)q;
}

/* Square root of a non-negative 16.16 number, bit by bit. */
static fixed_t fxsqrt(fixed_t x) {
  /* Finds the integer root of the raw value; the scale's own root is 256, hence the final shift by
     8. For 2.0 the root of 131072 is 362, giving 92672. Zero shifts bit down to 0 and returns 0. */
  unsigned value = (unsigned)x, root = 0, bit = 1u << 30;
  while (bit > value) bit >>= 2;
  while (bit) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return (fixed_t)(root << 8);
}

typedef struct {
  fixed_t x, y, vx, vy;
} particle_t;

static particle_t particles[PARTICLES];

static const fixed_t gravity = FIXED(-0.25);
static const fixed_t damping = FIXED(0.875);
static const fixed_t radius = FIXED(1.5);
static const fixed_t boxWidth = FIXED(64), boxHeight = FIXED(48);

static void setUp(void) {
  for (int i = 0; i < PARTICLES; i++) {
    particles[i].x = FIXED(4) + i * FIXED(2.5);
    particles[i].y = FIXED(10) + (i % 5) * FIXED(6);
    particles[i].vx = (i % 3 - 1) * FIXED(0.75) + i * 1237;
    particles[i].vy = (i % 4) * FIXED(0.5);
  }
}

/* Mirrors the overshoot back inside: with low 1.5, position 1.0 becomes 2.0, and velocity -0.5
   becomes 0.4375. */
static void bounce(fixed_t* position, fixed_t* velocity, fixed_t low, fixed_t high) {
  if (*position < low) {
    *position = low + (low - *position);
    *velocity = -fxmul(*velocity, damping);
  } else if (*position > high) {
    *position = high - (*position - high);
    *velocity = -fxmul(*velocity, damping);
  }
}

static void collide(particle_t* a, particle_t* b) {
  const fixed_t dx = b->x - a->x, dy = b->y - a->y;
  if (dx > 2 * radius || dx < -2 * radius || dy > 2 * radius || dy < -2 * radius) return;
  const fixed_t distance2 = fxmul(dx, dx) + fxmul(dy, dy);
  /* Coinciding centres give no direction to push along, and their distance would be a zero
     divisor. */
  if (distance2 >= fxmul(2 * radius, 2 * radius) || distance2 == 0) return;
  const fixed_t distance = fxsqrt(distance2);
  const fixed_t nx = fxdiv(dx, distance), ny = fxdiv(dy, distance);
  /* Negative means the two approach. Exchanging this component acts like equal masses: head-on
     speeds 1 and -1 become -1 and 1. */
  const fixed_t along = fxmul(b->vx - a->vx, nx) + fxmul(b->vy - a->vy, ny);
  if (along >= 0) return;
  a->vx += fxmul(along, nx);
  a->vy += fxmul(along, ny);
  b->vx -= fxmul(along, nx);
  b->vy -= fxmul(along, ny);
}

static void step(void) {
  for (int i = 0; i < PARTICLES; i++) {
    particle_t* p = &particles[i];
    p->vy += gravity;
    p->x += p->vx;
    p->y += p->vy;
    bounce(&p->x, &p->vx, radius, boxWidth - radius);
    bounce(&p->y, &p->vy, radius, boxHeight - radius);
  }
  for (int i = 0; i < PARTICLES; i++) {
    /* j starts after i, so each pair is handled once; later pairs see the velocities earlier ones
       changed. */
    for (int j = i + 1; j < PARTICLES; j++) collide(&particles[i], &particles[j]);
  }
}

int vmMain(int command, int steps) {
  if (command != 0) return -1;
  setUp();
  unsigned checksum = 0;
  for (int s = 0; s < steps; s++) {
    step();
    for (int i = 0; i < PARTICLES; i++) {
      checksum = checksum * 17u + (unsigned)particles[i].x;
      checksum = checksum * 17u + (unsigned)particles[i].vy;
    }
    if (s % 16 == 15) test_out((int)checksum);
  }
  test_out(particles[3].x);
  test_out(particles[7].y);
  test_out(fxsqrt(FIXED(2)));
  test_out(fxdiv(FIXED(-7), FIXED(3)));
  return (int)checksum;
}
