// Start-up code of every DOS program of this project (see dos.ld for the
// layout it relies on).
//
// DOS enters an EXE with CS = PSP + 10h (the code segment), DS = ES = PSP and
// SS:SP from the header. This code:
//   1. resizes the program's memory block to end 64 KiB after the start of the
//      data segment, or to the largest block DOS offers when that is less;
//   2. puts the stack at the top of the data segment, 128 bytes below its end
//      (or below the end of the memory block); when that leaves less than 256
//      bytes above the uninitialised data, the program ends with exit code 1;
//   3. sets DS = ES = SS = CS + __code_paragraphs, clears the uninitialised
//      data, keeps the PSP segment in qrv_psp_segment and the data segment in
//      qrv_entry_data_segment (a word in the code segment, where interrupt
//      entries find it);
//   4. calls qrv_dos_start (C++, dos_program.cpp) with a 32-bit near call, as
//      clang's code returns with a 32-bit near return, and ends the program
//      with the exit code it returns (INT 21h function 4Ch).
//
// C++ code always runs with DS = ES = SS, the upper half of ESP zero and the
// direction flag clear; everything that enters C++ (here, and the interrupt
// entries) establishes that first.

    .code16

    // The 24 bytes at offset 0 of the code segment: the ResidentHeader
    // (resident_header.h). A program that is not resident leaves it zero.
    .section .text.resident_header, "ax", @progbits
    .globl qrv_resident_header
qrv_resident_header:
    .space 24

    .section .text.start, "ax", @progbits
    .globl _start
_start:
    cld
    movw %ds, %bp                   // PSP segment
    movw %cs, %si
    addw $__code_paragraphs, %si    // data segment

    // 1. The memory block (ES = PSP): data segment - PSP + 64 KiB paragraphs.
    movw %si, %bx
    subw %bp, %bx
    addw $0x1000, %bx
    movb $0x4A, %ah
    int $0x21
    jnc 1f
    movb $0x4A, %ah                 // BX now holds the largest size possible
    int $0x21
    jc fail
1:
    // 2. Stack top: min(block end - data segment, 64 KiB) - 128 bytes.
    addw %bp, %bx                   // segment after the block
    subw %si, %bx                   // paragraphs from the data segment on
    movzwl %bx, %ebx
    shll $4, %ebx
    cmpl $0x10000, %ebx
    jbe 2f
    movl $0x10000, %ebx
2:
    subl $128, %ebx
    cmpl $__bss_end + 256, %ebx
    jl fail

    // 3. Segments, stack, uninitialised data.
    cli
    movw %si, %ss
    movl %ebx, %esp
    sti
    movw %si, %ds
    movw %si, %es
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw %bp, qrv_psp_segment
    movw %si, %cs:qrv_entry_data_segment

    // 4. The program.
    xorl %ebp, %ebp
    calll qrv_dos_start
    movb $0x4C, %ah
    int $0x21

fail:
    movw $0x4C01, %ax
    int $0x21

    // The data segment, for code that is entered with foreign segment
    // registers (interrupt entries). A resident program that moves its data
    // stores the new segment here.
    .balign 2
    .globl qrv_entry_data_segment
qrv_entry_data_segment:
    .word 0

    .section .bss.qrv_psp_segment, "aw", @nobits
    .balign 2
    .globl qrv_psp_segment
qrv_psp_segment:
    .space 2
