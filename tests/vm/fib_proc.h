// The recursive fibonacci procedure as kvmasm text, the one copy the module tests
// and benchmarks splice into their modules (tools/kvmasm/examples/fib.asm shows it
// in a whole module). Header only, no code: the benchmarks include it too.
#pragma once

// `proc fib 16`: fib(n) for its one argument, by two calls per level. Its only
// label is "recurse", so a module that holds it must not use that name.
inline constexpr const char kFibProc[] = R"(
    ; fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)
    proc fib 16
    param 0
    read32
    const 2
    br_ges recurse
    param 0
    read32
    ret
    recurse:
    param 0
    read32
    const 1
    isub
    arg 0
    call fib
    param 0
    read32
    const 2
    isub
    arg 0
    call fib
    iadd
    ret
    endproc
)";
