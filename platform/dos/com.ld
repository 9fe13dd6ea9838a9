/* A .COM program: one 64 KB segment, loaded at offset 100h, code first. */
ENTRY(_start)

STACK_SIZE = 0x1000;

SECTIONS
{
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .constructors : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

ASSERT(SIZEOF(.constructors) == 0, "nothing runs before main in a .COM program: no global constructors")
ASSERT(__bss_end + STACK_SIZE <= 0x10000, "code, tables, the image and a 4 KB stack do not fit one 64 KB segment")
