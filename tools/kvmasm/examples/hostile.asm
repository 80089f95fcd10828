; A module that misbehaves on purpose: a huge block copy and a return position
; rewritten to point into an operand.
.stack 1024
proc main 8
  param 1
  read32
  const 0
  br_eq forge
  const 0x100
  const 0
  block_copy 0xFFFFFF00
  const 0
  ret
forge:
  call helper
  const 5
  drop
  ret
endproc
proc helper 8
  frame_addr 8
  frame_addr 8
  read32
  const 1
  iadd
  write32
  const 0
  ret
endproc
