/* Growing the memory at run time; a module's memory has a fixed size. */
__attribute__((noinline)) int growMemory(int pages) { return __builtin_wasm_memory_grow(0, pages); }

int vmMain(int command, int a) { return command ? growMemory(a) : 0; }
