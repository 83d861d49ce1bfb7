// The memory functions that clang's code calls by name (for copies and
// clearing of structures), for the DOS build. Offsets and counts are below
// 64 KiB, so the string instructions use their 16-bit forms (SI, DI, CX) in
// the one segment DS = ES. cdecl: arguments on the stack, result in EAX,
// EBX, ESI, EDI and EBP preserved.

    .code16
    .text

    // void* memcpy(void* destination, const void* source, size_t bytes)
    .globl memcpy
    .section .text.memcpy, "ax", @progbits
memcpy:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    movl %edi, %eax
    rep movsb
    popl %edi
    popl %esi
    retl

    // void* memmove(void* destination, const void* source, size_t bytes)
    .globl memmove
    .section .text.memmove, "ax", @progbits
memmove:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    movl %edi, %eax
    cmpw %si, %di
    jbe 1f
    // Destination above the source: copy from the end down.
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
    popl %edi
    popl %esi
    retl

    // void* memset(void* destination, int value, size_t bytes)
    .globl memset
    .section .text.memset, "ax", @progbits
memset:
    pushl %edi
    movl 8(%esp), %edi
    movl 12(%esp), %eax
    movl 16(%esp), %ecx
    rep stosb
    movl 8(%esp), %eax
    popl %edi
    retl

    // int memcmp(const void* a, const void* b, size_t bytes)
    .globl memcmp
    .section .text.memcmp, "ax", @progbits
memcmp:
    pushl %esi
    pushl %edi
    movl 12(%esp), %esi
    movl 16(%esp), %edi
    movl 20(%esp), %ecx
    xorl %eax, %eax
    jcxz 1f
    repe cmpsb
    je 1f
    movzbl -1(%si), %eax
    movzbl -1(%di), %edx
    subl %edx, %eax
1:
    popl %edi
    popl %esi
    retl
