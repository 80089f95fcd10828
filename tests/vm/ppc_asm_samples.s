# Sample operands for every mnemonic of the PowerPC assembler's table, one
# instruction per line. At build time powerpc-linux-gnu-as turns this listing into
# the golden words that vm_ppc_asm_test compares with our own encodings, word for
# word in line order. Branch displacements are written relative (".+N", ".-N").
# Field edges: the largest and smallest immediates, registers 0 and 31.

cmplwi cr7, r3, 0
cmplwi cr0, r31, 65535
cmplwi cr3, r16, 32768
cmpwi cr7, r4, -32768
cmpwi cr0, r31, 32767
cmpwi cr7, r0, -1
cmpw cr7, r3, r24
cmpw cr5, r31, r0
cmplw cr7, r10, r11
cmplw cr0, r0, r31
fcmpu cr7, f0, f31
fcmpu cr1, f21, f14
li r3, -1
li r0, 32767
li r31, -32768
lis r11, 17200
lis r3, -32768
addi r16, r16, -64
addi r3, 0, 5
addi r31, r31, 32767
addis r3, r4, -1
addis r16, r16, 16384
blt- cr7, .+16
blt- cr7, .-16
blt- cr0, .+32764
blt- cr5, .-32768
bc 12, 30, .+8
bc 4, 28, .-32768
bc 20, 0, .+4
bc 12, 31, .+32764
bcl 12, 29, .+100
bcl 4, 0, .-4
b .+4
b .-33554432
b .+33554428
bl .-8
bl .+0x100000
blr
bctr
bctrl
rlwinm r3, r4, 0, 2, 31
rlwinm r11, r12, 2, 0, 29
rlwinm r31, r0, 31, 31, 0
nop
ori r3, r3, 0xffff
ori r0, r31, 1
xoris r0, r3, 0x8000
xoris r31, r0, 0xffff
lwzx r3, r15, r3
lwzx r31, 0, r24
slw r3, r4, r5
and r24, r17, r0
sub r3, r4, r5
sub r31, r0, r12
lbzx r10, r15, r11
neg r3, r4
not r3, r4
not r24, r0
stwx r3, r15, r0
stbx r31, r15, r11
mullw r3, r4, r5
add r24, r23, r22
lhzx r8, r15, r9
xor r3, r4, r5
mflr r0
sthx r9, r15, r12
mr r14, r3
mr r0, r31
or r3, r4, r5
divwu r3, r4, r5
mtlr r0
mtctr r31
divw r10, r9, r8
lfsx f0, r15, r3
srw r3, r4, r5
stfsx f13, r15, r11
sraw r3, r4, r0
extsh r3, r4
extsb r31, r0
lwz r14, 16(r1)
lwz r0, -32768(r14)
lbz r3, 32767(r15)
stw r0, 36(r1)
stwu r1, -32(r1)
stb r3, 0(r15)
lhz r3, 2(r15)
sth r3, -2(r15)
lfs f1, 28(r14)
lfd f2, 8(r1)
stfs f31, 8(r1)
stfd f14, 40(r1)
fdivs f1, f2, f3
fsubs f0, f13, f14
fadds f31, f0, f21
fmuls f1, f2, f3
frsp f0, f0
fctiwz f13, f12
fsub f1, f2, f3
fneg f4, f5
xori r3, r4, 3
xori r31, r0, 65535
mulli r3, r4, -32768
mulli r31, r0, 32767

# The entry stub of a compiled image (its bl reaches the word after the stub).
# begin entry-stub
mflr r0
stwu r1, -48(r1)
stw r14, 16(r1)
stw r16, 20(r1)
stw r15, 24(r1)
stw r25, 28(r1)
stw r26, 32(r1)
stw r27, 36(r1)
stw r0, 52(r1)
mr r14, r3
mr r16, r4
mr r15, r5
add r25, r5, r4
lwz r26, -4(r14)
lwz r26, 0(r26)
lis r27, 0
ori r27, r27, 0
bl .+44
lwz r14, 16(r1)
lwz r16, 20(r1)
lwz r15, 24(r1)
lwz r25, 28(r1)
lwz r26, 32(r1)
lwz r27, 36(r1)
lwz r0, 52(r1)
mtlr r0
addi r1, r1, 48
blr
# end entry-stub
