; TORVEX.EXE's way into 32-bit protected mode and back, with no DOS extender.
;
; The file is the whole EXE: the MZ header, this stub, and the program (the
; C++ code, linked for address program_base and included as a flat binary).
; DOS loads everything after the header at segment L. One segment base,
; B = L * 16, serves both modes: in real mode CS = DS = L, and in protected
; mode the flat code and data segments start at B with a 4 GiB limit, so an
; offset means the same byte in either mode. Memory outside the program
; (conventional memory below it, extended memory above 1 MiB) is reached at
; its linear address minus B, which wraps around.
;
; At the start, in real or virtual 8086 mode: refuses a processor older than
; a 386, with a message on handle 2 and ERRORLEVEL 1; shrinks the program's
; memory block to what it needs; takes over Ctrl-C (INT 23h) and critical
; errors (INT 24h), which DOS puts back when the program ends; then takes
; the first way in that the PC offers, each in a file of its own with its
; contract at its head:
;   dpmi.asm  a DPMI 0.9 host with 32-bit clients (INT 2Fh AX=1687h);
;   vcpi.asm  in virtual 8086 mode, a VCPI server (INT 67h AX=DE00h);
;   raw.asm   in real mode, an XMS driver (INT 2Fh AX=4300h).
; Virtual 8086 mode with neither DPMI nor VCPI, and real mode without XMS,
; are refused with their messages. Each way calls the program's entry in
; protected mode with the address of the stub_link record, whose way field
; names the way taken.
;
; The register contract of real_call, the one way back to real mode:
;   void real_call(real_registers* r);   (cdecl; platform/dos/real_mode.h)
;   r: eax, ebx, ecx, edx, esi, edi, ebp (32 bits each), ds, es (real-mode
;   segments, 16 bits each), flags (16 bits, out only), target (16 bits):
;   0 to 255, the interrupt to raise; xms_target, a far call to the XMS
;   driver. Every register is loaded from r before the call and stored back
;   into r after it, flags with them; fs, gs and the stack are the stub's
;   own. ebx, esi, edi, ebp and esp are kept for the caller, and so is the
;   interrupt flag; the direction flag is clear on return.
;   Ctrl-C or Ctrl-Break during a call sets stub_link.break_seen and the
;   call goes on; the caller decides what to do about it.
; The transfer area, where DOS reads and writes on the program's behalf
; (names, the find record, file data), belongs to the program: it is an array
; of its own, below 1 MiB like all of it, given to DOS as segment:offset.
;
; The offsets of real_registers, stub_link and the program's header come
; from stub_layout.inc, which the build makes from their C++ definitions;
; program_base is given by the build too, as it is to the linker.

bits 16
cpu 386

%include "stub_layout.inc"

%ifndef program_base
%error "program_base must be given (-Dprogram_base=...)"
%endif
real_stack_size equ 0x1000      ; DOS, the BIOS, resident programs and INT 23h/24h run on it

%if real_registers_size % 4 || real_registers.flags + 2 != real_registers.target
%error "real_registers is not the stub's: whole dwords, flags just before target"
%endif

; The descriptors of raw.asm and vcpi.asm; DPMI gives its own.
code32_selector equ 0x08        ; base B, 4 GiB, 32-bit
data32_selector equ 0x10
code16_selector equ 0x18        ; base B, 64 KiB, 16-bit
data16_selector equ 0x20        ; what real mode's segments take back
flat_selector   equ 0x28        ; base 0, 4 GiB: the VCPI server's view
tss_selector    equ 0x30
vcpi_selector   equ 0x38        ; three, filled by the VCPI server

; Every data segment register and ss to one selector (through ax).
%macro load_data_segments 1
        mov ax, %1
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
%endmacro

; The program's header, at program_base: what the stub needs of it.
header_entry     equ program_base + program_header.entry
header_exception equ program_base + program_header.exception
header_end       equ program_base + program_header.end
header_stack     equ program_base + program_header.stack

section header start=0 vstart=0
        db 'MZ'
        dw file_size % 512              ; bytes in the last page
        dw (file_size + 511) / 512      ; pages
        dw 0                            ; relocations
        dw 2                            ; header paragraphs
        dw 0                            ; least memory beyond the file; checked at start
        dw 0xFFFF                       ; most: all of it, shrunk at start
        dw 0                            ; ss
        dw real_stack_top               ; sp
        dw 0                            ; checksum
        dw start                        ; ip
        dw 0                            ; cs
        dw 0x1C                         ; relocation table
        dw 0                            ; overlay
        times 32 - ($ - $$) db 0

section stub follows=header vstart=0

; What the program is told of its setting (stub_link).
align 4
link:        times stub_link_size db 0
; The registers of the call under way (real_registers).
align 4
regs:        times real_registers_size db 0

saved_esp:      dd 0            ; the program's stack while in real mode
caller_regs:    dd 0
xms_entry:      dd 0            ; far address of the XMS driver
call_address:   dd 0            ; far address of what real_entry calls
reflect_vector: dw 0            ; the interrupt that real_entry raises when reflecting
reflecting:     db 0            ; 1: a hardware interrupt, not a real_call
                db 0
to_real:        dd 0            ; the way's switch from the program to real mode
to_protected:   dw 0            ; the way's switch back, from real_entry
real_segment:   dw 0            ; L

message_cpu:  db 'TORVEX needs a 386 or later processor', 13, 10
message_cpu_size equ $ - message_cpu
message_v86:  db 'TORVEX cannot run in virtual 8086 mode without VCPI or DPMI', 13, 10
              db '(EMM386 with NOVCPI, or a Windows DOS box without DPMI memory):', 13, 10
              db 'let EMM386 offer VCPI, load a DPMI host, or start DOS with HIMEM.SYS only', 13, 10
message_v86_size equ $ - message_v86
message_xms:  db 'TORVEX needs extended memory through an XMS driver (HIMEM.SYS)', 13, 10
message_xms_size equ $ - message_xms
message_memory: db 'Insufficient memory', 13, 10
message_memory_size equ $ - message_memory

; ---------------------------------------------------------------- real mode

; DS:DX the text, CX its length: written to handle 2, then ERRORLEVEL 1.
refuse_start:
        mov ah, 0x40
        mov bx, 2
        int 0x21
        mov ax, 0x4C01
        int 0x21

refuse_memory:
        mov dx, message_memory
        mov cx, message_memory_size
        jmp refuse_start

start:
        mov ax, cs
        mov ds, ax
        mov [link + stub_link.psp], es
        ; An 8086 keeps FLAGS bits 12-15 set, a 286 in real mode clear.
        pushf
        pop ax
        mov cx, ax
        and ax, 0x0FFF
        push ax
        popf
        pushf
        pop ax
        and ax, 0xF000
        cmp ax, 0xF000
        je .old_processor
        mov ax, cx
        or ax, 0xF000
        push ax
        popf
        pushf
        pop ax
        push cx
        popf
        test ax, 0xF000
        jnz .processor_ok
.old_processor:
        mov dx, message_cpu
        mov cx, message_cpu_size
        jmp refuse_start
.processor_ok:
        ; The memory block: from the PSP to the end of the program's stack.
        mov eax, [header_end]
        add eax, 15
        shr eax, 4
        mov bx, cs
        sub bx, [link + stub_link.psp]
        add ax, bx                      ; paragraphs from the PSP
        mov bx, ax
        mov es, [link + stub_link.psp]
        mov ah, 0x4A
        int 0x21
        jc refuse_memory

        ; The command tail, as the program parses it.
        push ds
        mov ds, [link + stub_link.psp]
        mov si, 0x80
        mov ax, cs
        mov es, ax
        mov di, link + stub_link.command_tail
        mov cx, 128
        cld
        rep movsb
        pop ds
        ; The real-mode stack, which the start runs on too, with nothing on
        ; it now: filled, so that its depth shows afterwards.
        mov di, real_stack
        mov cx, real_stack_size
        mov al, real_stack_fill
        rep stosb
        mov word [link + stub_link.real_stack], real_stack
        mov word [link + stub_link.real_stack_size], real_stack_size
        xor eax, eax
        mov ax, cs
        mov [real_segment], ax
        shl eax, 4
        mov [link + stub_link.base], eax

        mov dx, on_break
        mov ax, 0x2523
        int 0x21
        mov dx, on_critical_error
        mov ax, 0x2524
        int 0x21

        ; The way in: DPMI wherever a host is, VCPI in virtual 8086 mode,
        ; raw entry in real mode.
        mov ax, 0x1687
        int 0x2F
        test ax, ax
        jnz .no_dpmi
        test bl, 1                      ; 32-bit clients
        jz .no_dpmi
        jmp dpmi_start
.no_dpmi:
        smsw ax                         ; PE set in what looks like real mode: a V86 monitor
        test al, 1
        jz .real_mode
        call vcpi_present
        jnc .vcpi
        mov dx, message_v86
        mov cx, message_v86_size
        jmp refuse_start
.vcpi:
        call find_xms
        jmp vcpi_start
.real_mode:
        call find_xms
        jmp raw_start

; The XMS driver's far address into xms_entry; refuses the start without one.
find_xms:
        mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        je .present
        mov dx, message_xms
        mov cx, message_xms_size
        jmp refuse_start
.present:
        push es
        mov ax, 0x4310
        int 0x2F
        mov [xms_entry], bx
        mov [xms_entry + 2], es
        pop es
        ret

; Ctrl-C and Ctrl-Break: noted; the DOS call under way goes on.
on_break:
        mov byte [cs:link + stub_link.break_seen], 1
        iret

; Abort, Retry, Fail? Fail: the call returns its error, which the program
; reports. Where DOS does not allow Fail (AH bit 3 clear) it would end the
; program behind its back, so the handler fails the call itself: it drops
; DOS's frame and returns to the caller of INT 21h with the carry set and
; the error (DI + 13h), the caller's registers as DOS saved them. DOS is
; whole again at the next call above 0Ch, which the program's way out makes.
on_critical_error:
        test ah, 0x08
        jz .fail_here
        mov al, 3
        iret
.fail_here:
        add sp, 6                       ; DOS's own IRET frame
        mov ax, di
        and ax, 0xFF
        add ax, 0x13
        add sp, 2                       ; the caller's AX, replaced by the error
        pop bx
        pop cx
        pop dx
        pop si
        pop di
        pop bp
        pop ds
        pop es
        push bp
        mov bp, sp
        or word [bp + 6], 1             ; the caller's flags: carry
        pop bp
        iret

; In real (or virtual 8086) mode after a switch from the program, with
; interrupts off: SS:SP the real-mode stack, DS = L. Makes the real_call
; that regs holds, or raises reflect_vector as the hardware would, and
; switches back through to_protected.
real_entry:
        cmp byte [reflecting], 0
        jne .reflect
        mov bx, [regs + real_registers.target]
        cmp bx, xms_target
        je .xms
        shl bx, 2
        xor ax, ax
        mov es, ax
        mov eax, [es:bx]
        mov [call_address], eax
        jmp .load
.xms:
        mov eax, [xms_entry]
        mov [call_address], eax
.load:
        sti
        mov eax, [regs + real_registers.eax]
        mov ebx, [regs + real_registers.ebx]
        mov ecx, [regs + real_registers.ecx]
        mov edx, [regs + real_registers.edx]
        mov esi, [regs + real_registers.esi]
        mov edi, [regs + real_registers.edi]
        mov ebp, [regs + real_registers.ebp]
        mov es, [regs + real_registers.es]
        cmp word [regs + real_registers.target], xms_target
        mov ds, [regs + real_registers.ds]      ; a mov keeps the flags of the cmp
        je .far_call
        pushf                           ; an INT: flags, then the far call with interrupts off
        cli
.far_call:
        call far [cs:call_address]
        pushf
        mov [cs:regs + real_registers.eax], eax
        mov [cs:regs + real_registers.ebx], ebx
        mov [cs:regs + real_registers.ecx], ecx
        mov [cs:regs + real_registers.edx], edx
        mov [cs:regs + real_registers.esi], esi
        mov [cs:regs + real_registers.edi], edi
        mov [cs:regs + real_registers.ebp], ebp
        mov [cs:regs + real_registers.ds], ds
        mov [cs:regs + real_registers.es], es
        pop word [cs:regs + real_registers.flags]
        jmp .back
.reflect:
        mov bx, [reflect_vector]
        shl bx, 2
        xor ax, ax
        mov es, ax
        mov eax, [es:bx]
        mov [call_address], eax
        pushf
        call far [call_address]
.back:
        cli
        mov ax, cs
        mov ds, ax
        jmp [to_protected]

%include "raw.asm"
%include "vcpi.asm"
%include "dpmi.asm"
%include "protected.asm"

bits 16
align 16
stub_end:
real_stack:
        times real_stack_size db 0
real_stack_top:
        times program_base - ($ - $$) db 0

section program follows=stub vstart=program_base
program_start:
        incbin PROGRAM
program_end:

file_size equ 32 + program_base + (program_end - program_start)
