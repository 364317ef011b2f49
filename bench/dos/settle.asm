; SETTLE.COM: keeps the processor busy for 18 BIOS ticks (about a second),
; making no DOS call meanwhile. Under DOSBox's cycles=max the emulated
; speed follows the work of the last second or so: a program that waited
; on many DOS transfers leaves it low for whatever runs next, one that only
; computed leaves it high. Run before each timed command, this gives every
; command the same start.
bits 16
cpu 8086
org 0x100

ticks equ 18

start:
        xor ax, ax
        mov es, ax
        mov bx, [es:0x46C]
.spin:
        mov ax, [es:0x46C]
        sub ax, bx
        cmp ax, ticks
        jb .spin
        mov ax, 0x4C00
        int 0x21
