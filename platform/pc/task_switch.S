// The task stack switch on the real PC (pc_machine.cpp has its C++ side).
//
// Both stacks are in the program's data segment, so a switch changes only ESP:
// qrv_pc_switch_stack keeps the C++ callee-saved registers and the flags (the
// interrupt flag among them) on the stack it leaves, stores that stack's ESP,
// and continues on the other stack from what was kept there.

    .code16

    // void qrv_pc_switch_stack(std::uint32_t* save_esp, std::uint32_t next_esp)
    .section .text.qrv_pc_switch_stack, "ax", @progbits
    .globl qrv_pc_switch_stack
qrv_pc_switch_stack:
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    movl %esp, (%eax)
    movl %edx, %esp
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
