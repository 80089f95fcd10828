/* Double-precision arithmetic: a constant without the f suffix makes it. */
__attribute__((noinline)) float halfAndOne(float x) { return x * 0.5 + 1.0; }

int vmMain(int command, int a) { return (int)halfAndOne((float)(command + a)); }
