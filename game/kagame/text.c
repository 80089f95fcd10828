/* Small text helpers: the module has no C library. */
#include "game.h"

int G_Strlen(const char* s) {
  int n = 0;
  while (s[n]) n++;
  return n;
}

int G_Strcmp(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  /* Bytes compare as unsigned, so those above 127 sort after ASCII. */
  return (unsigned char)*a - (unsigned char)*b;
}

void G_Strcpyz(char* to, const char* from, int size) {
  int i = 0;
  if (size < 1) return;
  for (; i < size - 1 && from[i]; i++) to[i] = from[i];
  to[i] = 0;
}

void G_Strcat(char* to, int size, const char* from) {
  const int used = G_Strlen(to);
  /* The room left includes the terminator: 5 characters in 8 bytes leave 3, so at most 2 more fit
     and the rest is dropped. */
  G_Strcpyz(to + used, from, size - used);
}

void G_AppendInt(char* to, int size, int value) {
  char digits[12];
  int n = 0;
  /* Negated as unsigned, because the lowest int has no positive counterpart. */
  unsigned u = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  /* Runs at least once, so 0 still gives a digit; digits come out lowest first. */
  do {
    digits[n++] = (char)('0' + u % 10u);
    u /= 10u;
  } while (u);
  char text[14];
  int k = 0;
  if (value < 0) text[k++] = '-';
  while (n) text[k++] = digits[--n];
  text[k] = 0;
  G_Strcat(to, size, text);
}

float G_Atof(const char* s) {
  float sign = 1.0f, value = 0.0f, scale = 0.1f;
  while (*s == ' ') s++;
  if (*s == '-') sign = -1.0f, s++;
  while (*s >= '0' && *s <= '9') value = value * 10.0f + (float)(*s++ - '0');
  if (*s == '.') {
    /* For "-2.75" this adds 0.7, then 0.05, to 2; the sign is applied last. */
    for (s++; *s >= '0' && *s <= '9'; s++, scale *= 0.1f) value += scale * (float)(*s - '0');
  }
  return sign * value;
}

/* Walks the \key\value pairs from the front: the first match wins, and out stays empty without
   one. The size must be at least 1. */
void G_InfoValue(const char* info, const char* key, char* out, int size) {
  char k[64];
  out[0] = 0;
  while (*info == '\\') {
    info++;
    int n = 0;
    while (*info && *info != '\\') {
      if (n < 63) k[n++] = *info;
      info++;
    }
    k[n] = 0;
    if (*info != '\\') return;
    info++;
    const char* value = info;
    while (*info && *info != '\\') info++;
    if (G_Strcmp(k, key) == 0) {
      int m = (int)(info - value);
      if (m > size - 1) m = size - 1;
      for (int i = 0; i < m; i++) out[i] = value[i];
      out[m] = 0;
      return;
    }
  }
}
