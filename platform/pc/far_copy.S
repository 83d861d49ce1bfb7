// Block copies by segment:offset on the real PC (Machine::copy and its forms
// for the program's own objects, in pc_machine.cpp).

    .code16

    // void qrv_pc_far_copy(std::uint32_t destination, std::uint32_t source,
    //                      std::uint32_t bytes)
    // Far pointers as in memory: offset in the low word, segment in the high
    // word. Overlapping ranges are copied as if through a buffer: downwards
    // when the destination lies above the source.
    .section .text.qrv_pc_far_copy, "ax", @progbits
    .globl qrv_pc_far_copy
qrv_pc_far_copy:
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    // Arguments above 12 bytes saved and the return address.
    // Linear addresses, to choose the direction.
    movzwl 18(%esp), %eax
    shll $4, %eax
    movzwl 16(%esp), %edx
    addl %edx, %eax             // destination
    movzwl 22(%esp), %edx
    shll $4, %edx
    movzwl 20(%esp), %ecx
    addl %ecx, %edx             // source
    movw 16(%esp), %di
    movw 18(%esp), %es
    movw 20(%esp), %si
    movw 24(%esp), %cx
    movw 22(%esp), %ds
    jcxz 2f
    cmpl %edx, %eax
    jbe 1f
    addw %cx, %si
    addw %cx, %di
    decw %si
    decw %di
    std
    rep movsb
    cld
    jmp 2f
1:
    rep movsb
2:
    popw %es
    popw %ds
    popl %edi
    popl %esi
    retl
