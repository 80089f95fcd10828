// The sieve of the module workload as kvmasm text, the one copy the code generator's
// differential test and the module benchmarks splice into their modules. Header
// only, no code: the benchmarks include it too.
#pragma once

// `proc primes 24`: the number of primes below its one argument `size`, found by
// clearing the first `size` bytes at the module's data label "sieve" and marking
// the multiples of each prime there. The module defines "sieve" with at least
// `size` bytes; `size` is at least 1. Its labels all begin "primes_". Frame: 12 = p,
// 16 = m (and the clearing index), 20 = the count.
inline constexpr const char kPrimesProc[] = R"(
    proc primes 24
    frame_addr 16
    const 0
    write32
    primes_clear:
    const sieve
    frame_addr 16
    read32
    iadd
    const 0
    write8
    frame_addr 16
    frame_addr 16
    read32
    const 1
    iadd
    write32
    frame_addr 16
    read32
    param 0
    read32
    br_lts primes_clear
    frame_addr 20
    const 0
    write32
    frame_addr 12
    const 2
    write32
    primes_outer:
    const sieve
    frame_addr 12
    read32
    iadd
    read8
    const 0
    br_ne primes_next
    frame_addr 20
    frame_addr 20
    read32
    const 1
    iadd
    write32
    frame_addr 16
    frame_addr 12
    read32
    frame_addr 12
    read32
    smul
    write32
    frame_addr 16
    read32
    param 0
    read32
    br_ges primes_next
    primes_inner:
    const sieve
    frame_addr 16
    read32
    iadd
    const 1
    write8
    frame_addr 16
    frame_addr 16
    read32
    frame_addr 12
    read32
    iadd
    write32
    frame_addr 16
    read32
    param 0
    read32
    br_lts primes_inner
    primes_next:
    frame_addr 12
    frame_addr 12
    read32
    const 1
    iadd
    write32
    frame_addr 12
    read32
    param 0
    read32
    br_lts primes_outer
    frame_addr 20
    read32
    ret
    endproc
)";
