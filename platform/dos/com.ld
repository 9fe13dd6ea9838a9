/* A .COM program: one 64 KB segment, loaded at offset 100h, code first. */
ENTRY(_start)

/* The deepest call chain needs under 2 KB; interrupts take some more. */
STACK_SIZE = 0xC00;
/* Room left for the programs to grow into. */
MARGIN = 0x2000;

SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { KEEP(*(.rodata.start)) *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .constructors : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

ASSERT(SIZEOF(.constructors) == 0, "nothing runs before main in a .COM program: no global constructors")
ASSERT(__bss_end + STACK_SIZE + MARGIN <= 0x10000, "code, tables, the image, a 3 KB stack and 8 KB to spare do not fit one 64 KB segment")
