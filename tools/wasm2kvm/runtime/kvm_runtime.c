/* The memory routines clang's code calls in a module without a C library
 * (struct copies, array clears, loops it recognises): memcpy, memmove, memset
 * and memcmp. corvane_c_module() links this file into every module unless told
 * not to. It is built with -fno-builtin, so that these loops stay loops instead
 * of becoming calls to themselves. Calls nothing. */
typedef __SIZE_TYPE__ size_t;
typedef unsigned int kvmWord_t __attribute__((may_alias));

/* Copies upwards, which is also right for overlapping ranges with the
 * destination below the source (each word is read before it is written). */
static void copyUp(unsigned char* d, const unsigned char* s, size_t count) {
  if ((((unsigned long)d | (unsigned long)s) & 3) == 0) {
    for (; count >= 4; count -= 4, d += 4, s += 4) *(kvmWord_t*)d = *(const kvmWord_t*)s;
  }
  for (; count > 0; --count) *d++ = *s++;
}

void* memcpy(void* restrict destination, const void* restrict source, size_t count) {
  copyUp(destination, source, count);
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  unsigned char* d = destination;
  const unsigned char* s = source;
  if (d == s || count == 0) return destination;
  if (d < s || d >= s + count) {
    copyUp(d, s, count);
    return destination;
  }
  /* The ranges overlap with the destination above: copy from the end. */
  d += count;
  s += count;
  for (; count > 0; --count) *--d = *--s;
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  unsigned char* d = destination;
  const unsigned char byte = (unsigned char)value;
  if (((unsigned long)d & 3) == 0) {
    const kvmWord_t word = byte * 0x01010101u;
    for (; count >= 4; count -= 4, d += 4) *(kvmWord_t*)d = word;
  }
  for (; count > 0; --count) *d++ = byte;
  return destination;
}

int memcmp(const void* left, const void* right, size_t count) {
  const unsigned char* a = left;
  const unsigned char* b = right;
  for (; count > 0; --count, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}
