/* String functions written here (the module has no C library): length, copy,
 * compare, search, concatenation, reversal, number formatting and parsing, a
 * small printf-style formatter with variable arguments, and byte statistics.
 * Command 0: the functions; 1: formatting; 2: a string handed to the host. */
#include "testmod.h"

/* Builds, searches and converts zero-terminated strings, then sends lengths, characters and
   comparison results to the host. The helpers build on each other: concatenation measures and then
   copies, search compares prefixes, and format writes its numbers through formatInt. None of them
   is given a buffer size, so the caller must provide room for the text and its terminator. vmMain
   works in one local buffer, and each step there reads what the step before left in it. */
static int k_strlen(const char* s) {
  const char* p = s;
  while (*p) p++;
  return (int)(p - s);
}

static char* k_strcpy(char* d, const char* s) {
  char* r = d;
  while ((*d++ = *s++) != 0) {
  }
  return r;
}

static int k_strcmp(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  /* Compared as unsigned char, so bytes above 127 rank after ASCII whether or not char is signed. */
  return (unsigned char)*a - (unsigned char)*b;
}

static int k_strncmp(const char* a, const char* b, int n) {
  for (; n > 0; n--, a++, b++) {
    /* A terminator in both strings ends the comparison with 0, so nothing after it is read even if
       n is larger. */
    if (*a != *b || !*a) return (unsigned char)*a - (unsigned char)*b;
  }
  return 0;
}

static const char* k_strchr(const char* s, int c) {
  for (;; s++) {
    /* Tested before the end check, so searching for 0 finds the terminator. */
    if (*s == (char)c) return s;
    if (!*s) return 0;
  }
}

static const char* k_strstr(const char* hay, const char* needle) {
  const int n = k_strlen(needle);
  for (; *hay; hay++) {
    if (k_strncmp(hay, needle, n) == 0) return hay;
  }
  /* An empty needle matches at once in a non-empty hay, so n == 0 arrives here only when hay is
     empty too. */
  return n == 0 ? hay : 0;
}

static char* k_strcat(char* d, const char* s) {
  k_strcpy(d + k_strlen(d), s);
  return d;
}

static void reverse(char* s) {
  /* For an empty string j starts at -1 and nothing is swapped. */
  for (int i = 0, j = k_strlen(s) - 1; i < j; i++, j--) {
    const char t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
}

static int formatInt(char* out, int value, int base) {
  char digits[34];
  int n = 0;
  /* Only base 10 shows a sign; in base 16, -1 prints as ffffffff. Subtracting from 0u also handles
     the most negative int. */
  unsigned u = value < 0 && base == 10 ? 0u - (unsigned)value : (unsigned)value;
  /* Runs at least once, so 0 gives "0". Digits come out lowest first and are reversed into out
     below. */
  do {
    const unsigned d = u % (unsigned)base;
    digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    u /= (unsigned)base;
  } while (u);
  if (value < 0 && base == 10) digits[n++] = '-';
  for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  out[n] = 0;
  return n;
}

static int parseInt(const char* s) {
  int sign = 1;
  unsigned v = 0;
  while (*s == ' ') s++;
  if (*s == '-') sign = -1, s++;
  while (*s >= '0' && *s <= '9') v = v * 10u + (unsigned)(*s++ - '0');
  return sign < 0 ? (int)(0u - v) : (int)v;
}

/* %d %x %s %c and %%, into out; returns the length. */
static int format(char* out, const char* pattern, ...) {
  __builtin_va_list args;
  __builtin_va_start(args, pattern);
  int n = 0;
  for (const char* p = pattern; *p; p++) {
    if (*p != '%') {
      out[n++] = *p;
      continue;
    }
    switch (*++p) {
      case 'd': n += formatInt(out + n, __builtin_va_arg(args, int), 10); break;
      case 'x': n += formatInt(out + n, __builtin_va_arg(args, int), 16); break;
      case 's': {
        const char* s = __builtin_va_arg(args, const char*);
        while (*s) out[n++] = *s++;
        break;
      }
      /* A char passed through the variable arguments arrives promoted to int, so it must be read
         as one. */
      case 'c': out[n++] = (char)__builtin_va_arg(args, int); break;
      default: out[n++] = *p; break;
    }
  }
  __builtin_va_end(args);
  out[n] = 0;
  return n;
}

static void outString(const char* s) {
  test_out(k_strlen(s));
  while (*s) test_out(*s++);
}

static const char* const words[] = {"alpha", "beta", "gamma", "", "delta epsilon", "Alpha", "alphabet"};

int vmMain(int command, int seed) {
  char buffer[128];
  switch (command) {
    case 0: {
      for (int i = 0; i < 7; i++) {
        const char* w = words[(i + seed) % 7];
        test_out(k_strlen(w));
        /* Reduced to -1, 0 or 1, so only the order counts, not the size of the difference. */
        for (int j = 0; j < 7; j++) test_out(k_strcmp(w, words[j]) < 0 ? -1 : k_strcmp(w, words[j]) > 0);
        const char* e = k_strchr(w, 'e');
        test_out(e ? (int)(e - w) : -1);
        const char* h = k_strstr("the alphabet of alpha and beta", w);
        /* Sends the length from the match to the end: "alpha" is found inside "alphabet" and gives
           26. */
        test_out(h ? k_strlen(h) : -1);
      }
      k_strcpy(buffer, "left");
      k_strcat(buffer, "-");
      k_strcat(buffer, words[4]);
      outString(buffer);
      reverse(buffer);
      outString(buffer);
      int histogram[8] = {0};
      for (const char* p = buffer; *p; p++) histogram[(unsigned char)*p & 7]++;
      for (int i = 0; i < 8; i++) test_out(histogram[i]);
      return k_strlen(buffer);
    }
    case 1: {
      const int n = format(buffer, "x=%d h=%x s=%s c=%c %% end", -1234 + seed, 0xbeef, "str", 'Q');
      outString(buffer);
      test_out(n);
      /* The minimum is written as a difference because 2147483648 does not fit an int. */
      format(buffer, "%d|%d|%d", -2147483647 - 1, 2147483647, 0);
      outString(buffer);
      test_out(parseInt("  -98765"));
      /* The first number and its bar take 12 characters, so parsing starts at 2147483647 and stops
         at the next bar. */
      test_out(parseInt(buffer + 12));
      char digits[16];
      formatInt(digits, 305419896 + seed, 16);
      outString(digits);
      return n;
    }
    case 2:
      k_strcpy(buffer, "Hello, module!");
      buffer[0] = (char)(buffer[0] + seed);
      return test_string_hash(buffer);
    default: return -1;
  }
}
