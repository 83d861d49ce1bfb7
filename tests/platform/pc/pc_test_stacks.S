// Helpers of the DOS test program that play the foreign code an interrupt may
// arrive in: they run on stacks outside the program's data segment, as the
// foreground program and DOS do.

    .code16

    .section .bss.qrv_test_stacks, "aw", @nobits
    .balign 4
saved_esp:          .space 4
saved_ss:           .space 2
    .balign 4
stack_top:          .space 4
registers:          .space 4
service_saved_esp:  .space 4
service_saved_ss:   .space 2
    .balign 4
    // Where qrv_test_foreign_service runs: offset in the low word, segment in
    // the high word (set by the test).
    .globl qrv_test_service_stack
qrv_test_service_stack: .space 4

    .section .text.qrv_test_stacks, "ax", @progbits

    // void qrv_test_interrupt_on_stack(Registers* registers, FarPointer stack_top)
    // On the stack at stack_top: loads AX..BP from *registers (DS and ES stay
    // the program's), executes INT 60h, and stores AX..BP and the flags back.
    .globl qrv_test_interrupt_on_stack
qrv_test_interrupt_on_stack:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi
    movl 24(%esp), %eax
    movl %esi, registers
    movl %esp, saved_esp
    movw %ss, saved_ss
    movl %eax, stack_top
    lssw stack_top, %sp
    movw 0(%esi), %ax
    movw 2(%esi), %bx
    movw 4(%esi), %cx
    movw 6(%esi), %dx
    movw 10(%esi), %di
    movw 12(%esi), %bp
    movw 8(%esi), %si
    int $0x60
    pushfw
    pushw %si
    movl registers, %esi
    popw 8(%esi)
    popw 18(%esi)
    movw %ax, 0(%esi)
    movw %bx, 2(%esi)
    movw %cx, 4(%esi)
    movw %dx, 6(%esi)
    movw %di, 10(%esi)
    movw %bp, 12(%esi)
    lssl saved_esp, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    // void qrv_test_halt_on_stack(FarPointer stack_top)
    // On the stack at stack_top, with interrupts enabled, waits for the next
    // interrupt (HLT).
    .globl qrv_test_halt_on_stack
qrv_test_halt_on_stack:
    movl 4(%esp), %eax
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, saved_esp
    movw %ss, saved_ss
    movl %eax, stack_top
    lssw stack_top, %sp
    sti
    hlt
    lssl saved_esp, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    // An interrupt handler, reached by Machine::call_handler with DS = the
    // program's data segment, that behaves as DOS does: it switches to a stack
    // of its own (qrv_test_service_stack), and while it is there an interrupt
    // arrives (INT 62h here). Registers pass through both ways.
    .globl qrv_test_foreign_service
qrv_test_foreign_service:
    movl %esp, service_saved_esp
    movw %ss, service_saved_ss
    lssw qrv_test_service_stack, %sp
    int $0x62
    lssl service_saved_esp, %esp
    iretw
