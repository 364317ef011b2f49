/* TORVEX.EXE's program, as the stub in entry.asm expects it: linked for
   offset program_base of the load module (given by the build, to nasm
   too), its header first, the bss after the file's bytes, then the
   stack. */
ENTRY(dos_start)
SECTIONS {
  . = program_base;
  .program_header : { KEEP(*(.program_header)) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    init_array_end = .;
  }
  .data : { *(.data .data.*) *(.gcc_except_table*) }
  . = ALIGN(16);
  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.* COMMON)
    bss_end = .;
  }
  . = ALIGN(16);
  . += 0x10000;
  stack_top = .;
  program_end = .;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}
