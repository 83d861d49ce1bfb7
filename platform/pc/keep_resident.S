// Staying resident on the real PC (PcMachine::keep_resident in
// pc_machine.cpp): the move of the data down behind the kept code and the
// keep-process call, in one piece with interrupts disabled, as the segment
// registers, the stack and the interrupt entries' data segment must change
// together.

    .code16

    // [[noreturn]] void qrv_pc_keep_resident(std::uint32_t code_paragraphs,
    //     std::uint32_t data_from, std::uint32_t data_to,
    //     std::uint32_t segment_word, std::uint32_t paragraphs)
    //
    // The new data segment is CS + code_paragraphs - data_from / 16: offset
    // data_from of it is the paragraph right behind the kept code. The data
    // from data_from to data_to move there (a forward copy, as the
    // destination lies below the source), DS, ES and SS follow, and the stack
    // goes to the top of the entry stack (its place in the new segment is its
    // offset, kept in qrv_entry_stack_top), which stays resident; nothing of
    // the old stack is needed, as DOS does not come back.
    .section .text.qrv_pc_keep_resident, "ax", @progbits
    .globl qrv_pc_keep_resident
qrv_pc_keep_resident:
    cli
    cld
    movw 4(%esp), %ax               // code paragraphs
    movw 8(%esp), %si               // data_from
    movw 12(%esp), %cx              // data_to
    movw 16(%esp), %bx              // segment word
    movw 20(%esp), %dx              // paragraphs, for DOS
    movw %cs, %di
    addw %ax, %di
    movw %si, %ax
    shrw $4, %ax
    subw %ax, %di                   // the new data segment
    movw %di, %cs:(%bx)
    movw %di, %es
    subw %si, %cx
    shrw $1, %cx                    // words: both ends are paragraph boundaries
    movw %si, %di
    rep movsw
    movw %es, %ax
    movw %ax, %ds
    movw %ax, %ss
    movl qrv_entry_stack_top, %esp
    movw %ax, %cs:qrv_entry_data_segment
    movw $0x3100, %ax
    int $0x21
1:
    hlt
    jmp 1b
