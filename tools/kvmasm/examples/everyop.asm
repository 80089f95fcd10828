; Version-2 file touching every opcode group once: arithmetic, shifts, floats,
; byte and half-word memory, sign extension, a computed jump and a jump table.
.version 2
.stack 1024
proc main 16
  param 1
  read32
  const 3
  smul
  const 7
  sdiv
  const 5
  smod
  const 2
  shl
  const 1
  sar
  const 1
  shr
  itof
  const 1.5
  fmul
  const 0.25
  fadd
  ftoi
  frame_addr 8
  const 0x1234
  write16
  frame_addr 8
  read16
  extend8
  iadd
  const table
  param 1
  read32
  const 1
  and
  const 4
  smul
  iadd
  read32
  jump
even:
  const 10
  iadd
  ret
odd:
  const 20
  isub
  ret
endproc
.data
table: .word even, odd
.jump even, odd
