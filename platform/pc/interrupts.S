// Interrupts on the real PC: the entries through which an interrupt reaches a
// C++ handler, and the calls from C++ to an interrupt handler (DOS, the BIOS,
// a hooked vector's previous owner). pc_machine.cpp holds their C++ side.
//
// Stacks. C++ code runs only on stacks in the program's data segment (it
// needs SS = DS). An interrupt that arrives while such a stack is in use
// (our own code, or a BIOS routine that our code called and that kept our
// stack) simply goes on using it. An interrupt that arrives on a foreign stack
// (the foreground program's, or DOS's own while our code waits in a DOS call)
// switches to our stack at qrv_entry_stack_top: that is the top of the entry
// stack while none of our code is in progress, and every call out of our code
// (qrv_pc_call_handler) lowers it below the caller's stack pointer for the time
// of the call, so that an interrupt during the call goes below what is in use.
// Every call from our code to code that may switch stacks therefore goes
// through qrv_pc_call_handler (Machine::interrupt and Machine::call_handler).
//
// The entry frame (EntryFrame in pc_machine.cpp), from the stack pointer up:
//   gs fs es ds             4 x 2 bytes
//   pushal                  edi esi ebp esp ebx edx ecx eax, 8 x 4 bytes
//   exit flags, exit offset 2 x 2 bytes
//   slot / exit segment     2 bytes (the entry pushes its slot number here)
//   ip cs flags             the interrupt's own return frame
// The C++ dispatcher fills the exit far pointer and flags: the chained
// handler, or qrv_interrupt_return (an iret) to return to the interrupted
// program. Either way the exit is: restore the registers, popf, far return.

    .code16

    .set frame_bytes, 52
    .set frame_words, 26
    // On the entry stack, above a copied frame: the foreign ESP and SS.
    .set foreign_esp, frame_bytes
    .set foreign_ss, frame_bytes + 4
    .set entry_room, frame_bytes + 8
    // Room left on our stack for a handler that our code calls (DOS keeps the
    // caller's registers there before it switches to its own stack).
    .set callee_room, 256

    .section .text.qrv_interrupts, "ax", @progbits

    // Eight entries of 8 bytes each: push the slot number, go to the common
    // entry. Entry n is at qrv_interrupt_entries + 8 * n.
    .balign 8
    .globl qrv_interrupt_entries
qrv_interrupt_entries:
    .irp slot, 0, 1, 2, 3, 4, 5, 6, 7
    pushw $\slot
    jmp qrv_interrupt_common
    .balign 8
    .endr

qrv_interrupt_common:
    // Interrupts are disabled (the processor cleared IF on the way in).
    pushw %ax                   // exit offset (placeholder)
    pushw %ax                   // exit flags (placeholder)
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    cld
    movw %cs:qrv_entry_data_segment, %ax
    movw %ss, %bx
    cmpw %ax, %bx
    je 1f

    // A foreign stack: copy the frame onto our entry stack and switch to it.
    movw %ax, %es
    movw %es:qrv_entry_stack_top, %di
    subw $entry_room, %di
    movw %di, %dx               // our new stack pointer
    movw %sp, %si
    movw %ss, %cx
    movw %cx, %ds
    movw $frame_words, %cx
    rep movsw
    movl %esp, %es:(%di)        // foreign ESP, at foreign_esp above the frame
    movw %ss, %es:4(%di)        // foreign SS, at foreign_ss
    movw %ax, %ss
    movzwl %dx, %esp
    movw %ax, %ds
    movl $1, %ebx               // kept by C++ (callee-saved): foreign
    jmp 2f
1:
    // Our own stack already.
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    xorl %ebx, %ebx
2:
    movl %esp, %eax
    pushl %eax
    calll qrv_pc_dispatch_interrupt
    cli                         // the handler may have left interrupts enabled
    addl $4, %esp
    testl %ebx, %ebx
    jz 3f

    // Back to the foreign stack, with the frame as the handler left it.
    movw %sp, %si
    movl foreign_esp(%si), %edx
    movw foreign_ss(%si), %cx
    movw %cx, %es
    movw %dx, %di
    movw $frame_words, %cx
    rep movsw
    movw %es, %cx
    movw %cx, %ss
    movl %edx, %esp
3:
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    popfw                       // exit flags (interrupts still disabled)
    lretw                       // exit far pointer

    // The exit of an interrupt that returns to the interrupted program.
    .globl qrv_interrupt_return
qrv_interrupt_return:
    iretw

    // void qrv_pc_call_handler(Registers* registers, FarPointer handler)
    //
    // Calls `handler` as an interrupt (flags pushed, interrupts disabled, far
    // call) with the registers of *registers, and stores the registers and
    // flags it returns with. 32-bit registers and the segment registers of the
    // caller are kept. Registers layout: ax bx cx dx si di bp ds es flags.
    .section .text.qrv_pc_call_handler, "ax", @progbits
    .globl qrv_pc_call_handler
qrv_pc_call_handler:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushl qrv_entry_stack_top
    // Arguments: 28 bytes saved above, then the return address.
    movl 32(%esp), %esi         // registers
    pushl 36(%esp)              // handler, at 4(%esp) once the next push is done
    pushl %esi                  // registers, at 0(%esp)
    // An interrupt on a foreign stack during the call goes below what the
    // call puts on this stack: the flags and return address, and what the
    // handler keeps here before it switches to a stack of its own.
    leal -(6 + callee_room)(%esp), %eax
    movl %eax, qrv_entry_stack_top
    pushw 14(%esi)              // ds
    pushw 8(%esi)               // si
    movw 16(%esi), %es
    movw 0(%esi), %ax
    movw 2(%esi), %bx
    movw 4(%esi), %cx
    movw 6(%esi), %dx
    movw 10(%esi), %di
    movw 12(%esi), %bp
    popw %si
    popw %ds
    pushfw
    cli
    lcallw *%ss:6(%esp)         // handler: 2 bytes of flags above 4 of registers
    pushfw
    pushw %ds
    pushw %si
    movw %ss, %si
    movw %si, %ds
    movl 6(%esp), %esi          // registers, above si, ds and the flags
    popw 8(%esi)
    popw 14(%esi)
    popw 18(%esi)
    movw %ax, 0(%esi)
    movw %bx, 2(%esi)
    movw %cx, 4(%esi)
    movw %dx, 6(%esi)
    movw %di, 10(%esi)
    movw %bp, 12(%esi)
    movw %es, 16(%esi)
    addl $8, %esp
    popl qrv_entry_stack_top
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
