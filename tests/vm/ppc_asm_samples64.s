# The 64-bit rows of the PowerPC assembler's table, which it refuses on this
# processor: assembled at build time in 64-bit mode, so vm_ppc_asm_test can check
# the rows' encodings and operand fields all the same.
ldx r3, r4, r5
ld r3, 8(r4)
ld r31, -32768(0)
std r3, 8(r4)
stdu r1, -16(r1)
