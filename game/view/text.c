/* Text helpers: the module has no C library. */
#include "cgame.h"

/* Measures, compares and builds terminated text in buffers the caller owns: an integer is appended
   through the concatenation, itself a bounded copy that starts at the text's current end, and info
   strings are searched by key. */
int CG_Strlen(const char* s) {
  int n = 0;
  while (s[n]) n++;
  return n;
}

int CG_Strcmp(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return (unsigned char)*a - (unsigned char)*b;
}

void CG_Strcpyz(char* to, const char* from, int size) {
  int i = 0;
  for (; from[i] && i < size - 1; i++) to[i] = from[i];
  to[i] = 0;
}

void CG_Strcat(char* to, int size, const char* from) {
  const int n = CG_Strlen(to);
  CG_Strcpyz(to + n, from, size - n);
}

void CG_AppendInt(char* to, int size, int value) {
  char text[16];
  int n = 0;
  /* Negating as unsigned keeps the lowest int right: -2147483648 becomes 2147483648, which an int
     can't hold. */
  unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    text[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) text[n++] = '-';
  char forward[16];
  for (int i = 0; i < n; i++) forward[i] = text[n - 1 - i];
  forward[n] = 0;
  CG_Strcat(to, size, forward);
}

void CG_InfoValue(const char* info, const char* key, char* out, int size) {
  out[0] = 0;
  while (*info == '\\') {
    char k[64], v[256];
    int n = 0;
    info++;
    while (*info && *info != '\\') {
      /* Characters past 63 are consumed but not stored, so the scan still reaches the value. */
      if (n < 63) k[n++] = *info;
      info++;
    }
    k[n] = 0;
    if (*info != '\\') return;
    info++;
    n = 0;
    while (*info && *info != '\\') {
      if (n < 255) v[n++] = *info;
      info++;
    }
    v[n] = 0;
    if (CG_Strcmp(k, key) == 0) {
      CG_Strcpyz(out, v, size);
      return;
    }
  }
}
