/* Small text helpers: a module has no C library, and the menus need only these. */
#include "menus.h"

/* Sizes in these helpers count the whole buffer, ending zero included; text that does not fit is
   cut short. */
int Text_Length(const char *s) {
  int n = 0;
  while (s[n]) n++;
  return n;
}

/* Stops at the first difference or at the end of a, so "ab" against "abc" compares 0 with 'c' and
   gives 0. */
int Text_Same(const char *a, const char *b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

void Text_Copy(char *to, const char *from, int size) {
  int n = 0;
  if (size < 1) return;
  while (from[n] && n < size - 1) {
    to[n] = from[n];
    n++;
  }
  to[n] = 0;
}

void Text_Append(char *to, const char *from, int size) {
  int n = Text_Length(to);
  if (n < size) Text_Copy(to + n, from, size - n);
}

void Text_AppendInteger(char *to, int value, int size) {
  char digits[12];
  char out[14];
  int n = 0, at = 0;
  /* Negated as unsigned, since the lowest int has no positive counterpart. */
  unsigned u = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  if (value < 0) out[at++] = '-';
  /* Runs at least once, so 0 gives "0"; 305 is stored as 5, 0, 3 and read back in reverse. */
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  while (n) out[at++] = digits[--n];
  out[at] = 0;
  Text_Append(to, out, size);
}

void Text_AppendTenths(char *to, float value, int size) {
  /* Rounded to the nearest tenth, so 0.3 read back as 0.2999 still shows 0.3. */
  int tenths = (int)(value * 10.0f + (value < 0 ? -0.5f : 0.5f));
  char digit[2] = {0, 0};
  /* The sign goes out by itself: for -0.3, tenths / 10 is 0 and would lose it. */
  if (tenths < 0) {
    Text_Append(to, "-", size);
    tenths = -tenths;
  }
  Text_AppendInteger(to, tenths / 10, size);
  Text_Append(to, ".", size);
  digit[0] = (char)('0' + tenths % 10);
  Text_Append(to, digit, size);
}

/* Walks "\key\value" pairs and takes the first match; to stays empty when there is none. */
void Text_InfoValue(const char *info, const char *key, char *to, int size) {
  char name[64];
  int n;
  if (size > 0) to[0] = 0;
  while (*info == '\\') {
    info++;
    for (n = 0; *info && *info != '\\'; info++) {
      if (n < (int)sizeof(name) - 1) name[n++] = *info;
    }
    name[n] = 0;
    /* A key with no value after it ends the search. */
    if (*info != '\\') return;
    info++;
    if (Text_Same(name, key)) {
      for (n = 0; *info && *info != '\\' && n < size - 1; info++) to[n++] = *info;
      if (size > 0) to[n] = 0;
      return;
    }
    while (*info && *info != '\\') info++;
  }
}

/* Reads up to the first non-digit: "-12x" gives -12, empty text 0. */
int Text_Integer(const char *s) {
  int value = 0, sign = 1;
  if (*s == '-') {
    sign = -1;
    s++;
  }
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10 + (*s - '0');
  return sign * value;
}
