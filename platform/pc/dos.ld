/* Layout of a DOS program of this project (small model, two segments).
 *
 * The load image that DOS puts directly after the 256-byte PSP is the code
 * segment followed, at the next paragraph, by the data segment:
 *
 *   code segment (CS = PSP + 10h), addresses from 0:
 *     0     the 24-byte ResidentHeader (platform/pc/resident_header.h)
 *           the start-up code, then all other code
 *           code that only the transient program needs (sections
 *           .transient.text*), from __transient_code_start on, so that a
 *           resident program can keep the code below that address alone
 *   data segment (DS = ES = SS = CS + __code_paragraphs), addresses from 0:
 *     0     data that only the transient program needs (.transient.rodata*,
 *           .transient.data*), then from __resident_data_start on
 *           read-only data, initialised data, the constructor list
 *           uninitialised data (.bss), from __bss_start to __bss_end
 *           (not in the file; the start-up code clears it)
 *           the stack, at the top of the 64 KiB segment
 *
 * Both segments start at address 0, so every pointer is an offset into its
 * segment: data pointers through DS (= SS = ES), code pointers through CS.
 * __resident_data_start is on a paragraph boundary, so a resident program
 * can move its data from there down by whole paragraphs and adjust DS by the
 * same number: no offset changes.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

PHDRS {
  code PT_LOAD FLAGS(5);  /* read + execute */
  data PT_LOAD FLAGS(6);  /* read + write */
}

SECTIONS {
  .text 0 : AT(0) {
    KEEP(*(.text.resident_header))
    ASSERT(. == 24, "the ResidentHeader must be the first 24 bytes of the code");
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
    __transient_code_start = .;
    *(.transient.text .transient.text.*)
    . = ALIGN(16);
  } :code
  __code_bytes = SIZEOF(.text);
  __code_paragraphs = __code_bytes / 16;

  .data 0 : AT(__code_bytes) {
    *(.transient.rodata .transient.rodata.* .transient.data .transient.data.*)
    . = ALIGN(16);
    __resident_data_start = .;
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(16);
  } :data

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  } :data

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
  }
}
