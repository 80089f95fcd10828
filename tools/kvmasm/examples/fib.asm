; Entry 0 returns fib(n) for its first argument n, by recursion.
.stack 4096
proc main 16
  param 1
  read32
  arg 0
  call fib
  ret
endproc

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
