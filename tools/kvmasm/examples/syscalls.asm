; Entry 0 asks system call 0 to fill its buffer, copies the buffer, then hands
; the copy to system call 1 and returns that call's result.
.stack 2048
proc main 24
  const buffer
  arg 0
  const 16
  arg 1
  syscall 0
  drop
  const copy
  const buffer
  block_copy 16
  const copy
  arg 0
  const 16
  arg 1
  syscall 1
  ret
endproc
.data
counter: .word 0
.lit
greeting: .string "hello"
.bss
buffer: .space 16
copy: .space 16
