; TORVEX.EXE's way into 32-bit protected mode and back, with no DOS extender.
;
; The file is the whole EXE: the MZ header, this stub, and the program (the
; C++ code, linked for address program_base and included as a flat binary).
; DOS loads everything after the header at segment L. One segment base,
; B = L * 16, serves both modes: in real mode CS = DS = L, and in protected
; mode the flat code and data segments start at B with a 4 GiB limit, so an
; offset means the same byte in either mode. Memory outside the program
; (conventional memory below it, XMS above 1 MiB) is reached at its linear
; address minus B, which wraps around.
;
; At the start, in real mode: refuses a processor older than a 386, virtual
; 8086 mode and the lack of an XMS driver, each with a message on handle 2
; and ERRORLEVEL 1; shrinks the program's memory block to what it needs;
; takes over Ctrl-C (INT 23h) and critical errors (INT 24h), which DOS puts
; back when the program ends; enters protected mode and calls the program's
; entry with the address of stub_link. Interrupts stay off while in
; protected mode; the processor's own exceptions go to exception_entry.
;
; The register contract of real_call, the one way back to real mode:
;   void real_call(real_registers* r);   (cdecl; platform/dos/real_mode.h)
;   r: eax, ebx, ecx, edx, esi, edi, ebp (32 bits each), ds, es (real-mode
;   segments, 16 bits each), flags (16 bits, out only), target (16 bits):
;   0 to 255, the interrupt to raise; 256, a far call to the XMS driver.
;   Every register is loaded from r before the call and stored back into r
;   after it, flags with them; fs, gs and the stack are the stub's own.
;   ebx, esi, edi, ebp and esp are kept for the caller; the direction flag
;   is clear on return.
;   Ctrl-C or Ctrl-Break during a call sets stub_link.break_seen and the
;   call goes on; the caller decides what to do about it.
; The transfer area, where DOS reads and writes on the program's behalf
; (names, the find record, file data), belongs to the program: it is an array
; of its own, below 1 MiB like all of it, given to DOS as segment:offset.

bits 16
cpu 386

program_base    equ 0x1000      ; where the program is linked: the stub fits below
real_stack_size equ 0x400       ; the stack of the real-mode side: DOS, BIOS, INT 23h/24h

code32_selector equ 0x08
data32_selector equ 0x10
code16_selector equ 0x18
data16_selector equ 0x20

xms_target      equ 256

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
header_entry     equ program_base + 0   ; void entry(stub_link*)
header_exception equ program_base + 4   ; void on_exception(uint32_t vector, uint32_t address)
header_end       equ program_base + 8   ; end of the program's memory: data, bss, stack
header_stack     equ program_base + 12  ; top of the program's stack

section header start=0 vstart=0
        db 'MZ'
        dw file_size % 512              ; bytes in the last page
        dw (file_size + 511) / 512      ; pages
        dw 0                            ; relocations
        dw 2                            ; header paragraphs
        dw 0                            ; least memory beyond the file; checked at start
        dw 0xFFFF                       ; most: all of it, shrunk at start
        dw 0                            ; ss
        dw stub_stack_top               ; sp
        dw 0                            ; checksum
        dw start                        ; ip
        dw 0                            ; cs
        dw 0x1C                         ; relocation table
        dw 0                            ; overlay
        times 32 - ($ - $$) db 0

section stub follows=header vstart=0

; What the program is told of its setting; its C++ twin is stub_link.
align 4
stub_link:
link_base:        dd 0          ; B, the linear address of offset 0
link_psp:         dw 0          ; the PSP's segment
link_break_seen:  db 0          ; set by Ctrl-C or Ctrl-Break
                  db 0
link_real_call:   dd real_call
link_command:     times 128 db 0  ; the command tail, copied from PSP:80h

; The registers of the call under way; the C++ twin is real_registers.
align 4
regs:
regs_eax:    dd 0
regs_ebx:    dd 0
regs_ecx:    dd 0
regs_edx:    dd 0
regs_esi:    dd 0
regs_edi:    dd 0
regs_ebp:    dd 0
regs_ds:     dw 0
regs_es:     dw 0
regs_flags:  dw 0
regs_target: dw 0
regs_size    equ $ - regs

saved_esp:   dd 0
caller_regs: dd 0
xms_entry:   dd 0               ; far address of the XMS driver
to_real:     dw real_side, 0    ; far address of real_side; the segment is L

align 8
gdt:
        dq 0
        dw 0xFFFF, 0            ; code32: base B, 4 GiB, 32-bit
        db 0, 0x9A, 0xCF, 0
        dw 0xFFFF, 0            ; data32
        db 0, 0x92, 0xCF, 0
        dw 0xFFFF, 0            ; code16: base B, 64 KiB, 16-bit
        db 0, 0x9A, 0x00, 0
        dw 0xFFFF, 0            ; data16: what real mode's segments take back
        db 0, 0x92, 0x00, 0
gdt_end:
gdtr:        dw gdt_end - gdt - 1
             dd 0               ; B + gdt
idtr_pm:     dw 32 * 8 - 1
             dd 0               ; B + idt
idtr_real:   dw 0x3FF
             dd 0
align 8
idt:         times 32 * 8 db 0

message_cpu:  db 'TORVEX needs a 386 or later processor', 13, 10
message_cpu_size equ $ - message_cpu
message_v86:  db 'TORVEX cannot run in virtual 8086 mode (EMM386, QEMM or a Windows DOS box):', 13, 10
              db 'start DOS without an expanded memory manager, with HIMEM.SYS only', 13, 10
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

start:
        mov ax, cs
        mov ds, ax
        mov [link_psp], es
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
        smsw ax                         ; PE set in what looks like real mode: a V86 monitor
        test al, 1
        jz .real_mode
        mov dx, message_v86
        mov cx, message_v86_size
        jmp refuse_start
.real_mode:
        mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        je .xms_present
        mov dx, message_xms
        mov cx, message_xms_size
        jmp refuse_start
.xms_present:
        mov ax, 0x4310
        int 0x2F
        mov [xms_entry], bx
        mov [xms_entry + 2], es

        ; The memory block: from the PSP to the end of the program's stack.
        mov eax, [header_end]
        add eax, 15
        shr eax, 4
        mov bx, cs
        sub bx, [link_psp]
        add ax, bx                      ; paragraphs from the PSP
        mov bx, ax
        mov es, [link_psp]
        mov ah, 0x4A
        int 0x21
        jnc .memory_ok
        mov dx, message_memory
        mov cx, message_memory_size
        jmp refuse_start
.memory_ok:
        ; The command tail, as the program parses it.
        push ds
        mov ds, [link_psp]
        mov si, 0x80
        mov ax, cs
        mov es, ax
        mov di, link_command
        mov cx, 128
        cld
        rep movsb
        pop ds

        mov dx, on_break
        mov ax, 0x2523
        int 0x21
        mov dx, on_critical_error
        mov ax, 0x2524
        int 0x21

        ; B into the descriptors and the tables' addresses.
        xor eax, eax
        mov ax, cs
        mov [to_real + 2], ax
        shl eax, 4
        mov [link_base], eax
        mov ebx, eax
        mov si, gdt + 8
        mov cx, 4
.base:
        mov [si + 2], bx
        ror ebx, 16
        mov [si + 4], bl
        mov [si + 7], bh
        ror ebx, 16
        add si, 8
        loop .base
        lea ebx, [eax + gdt]
        mov [gdtr + 2], ebx
        lea ebx, [eax + idt]
        mov [idtr_pm + 2], ebx

        ; One interrupt gate per exception, each to its own 16-byte entry.
        mov si, idt
        mov bx, exception_entries
        mov cx, 32
.gate:
        mov [si], bx
        mov word [si + 2], code32_selector
        mov word [si + 4], 0x8E00
        mov word [si + 6], 0
        add si, 8
        add bx, 16
        loop .gate

        cli
        o32 lgdt [gdtr]
        o32 lidt [idtr_pm]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword code32_selector:enter_program

; Ctrl-C and Ctrl-Break: noted; the DOS call under way goes on.
on_break:
        mov byte [cs:link_break_seen], 1
        iret

; Abort, Retry, Fail? Fail: the call returns its error, which the program reports.
on_critical_error:
        mov al, 3
        iret

; From 16-bit protected mode (code16) with interrupts off.
real_side:
        mov ax, cs
        mov ds, ax
        mov ss, ax
        mov sp, real_stack_top
        o32 lidt [idtr_real]
        sti
        mov eax, [regs_eax]
        mov ebx, [regs_ebx]
        mov ecx, [regs_ecx]
        mov edx, [regs_edx]
        mov esi, [regs_esi]
        mov edi, [regs_edi]
        mov ebp, [regs_ebp]
        mov es, [regs_es]
        cmp word [regs_target], xms_target
        je .xms
        mov ds, [regs_ds]
        db 0xCD                         ; int n
..@interrupt_number:
        db 0x21
        jmp .done
.xms:
        mov ds, [regs_ds]
        call far [cs:xms_entry]
.done:
        pushf
        mov [cs:regs_eax], eax
        mov [cs:regs_ebx], ebx
        mov [cs:regs_ecx], ecx
        mov [cs:regs_edx], edx
        mov [cs:regs_esi], esi
        mov [cs:regs_edi], edi
        mov [cs:regs_ebp], ebp
        mov [cs:regs_ds], ds
        mov [cs:regs_es], es
        pop word [cs:regs_flags]
        cli
        mov ax, cs
        mov ds, ax
        o32 lidt [idtr_pm]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword code32_selector:back_in_program

; The 16-bit protected-mode step between the program and real mode.
leave_program:
        load_data_segments data16_selector
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp far [cs:to_real]

; ----------------------------------------------------------- protected mode
bits 32

enter_program:
        load_data_segments data32_selector
        mov esp, [header_stack]
        cld
        push dword stub_link
        call [header_entry]
.never:
        jmp .never                      ; the program ends through real_call

real_call:
        push ebp
        push ebx
        push esi
        push edi
        mov esi, [esp + 20]
        mov [caller_regs], esi
        mov [saved_esp], esp
        mov edi, regs
        mov ecx, regs_size / 4
        cld
        rep movsd
        mov al, [regs_target]
        mov [..@interrupt_number], al
        jmp code16_selector:leave_program

back_in_program:
        load_data_segments data32_selector
        mov esp, [saved_esp]
        mov edi, [caller_regs]
        mov esi, regs
        mov ecx, regs_size / 4
        cld
        rep movsd
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret

; Exception n enters at exception_entries + 16 * n. Those that push an
; error code (8, 10 to 14, 17) leave it; the others push a 0 in its place,
; so that the stack holds vector, error code, eip, cs, eflags.
align 16
exception_entries:
%assign vector 0
%rep 32
%if vector == 8 || (vector >= 10 && vector <= 14) || vector == 17
%else
        push byte 0
%endif
        push byte vector
        jmp exception_common
        times exception_entries + 16 * (vector + 1) - $ db 0xCC
%assign vector vector + 1
%endrep

; On the program's own stack from its top again: the run is over, and the
; stack may be what failed.
exception_common:
        pop eax                         ; vector
        pop edx                         ; error code
        pop edx                         ; eip
        mov cx, data32_selector
        mov ds, cx
        mov es, cx
        mov ss, cx
        mov esp, [header_stack]
        cld
        push edx
        push eax
        call [header_exception]
.never:
        jmp .never

bits 16
align 16
stub_end:
        times real_stack_size db 0
real_stack_top:
        times 0x100 db 0
stub_stack_top:
        times program_base - ($ - $$) db 0

section program follows=stub vstart=program_base
program_start:
        incbin PROGRAM
program_end:

file_size equ 32 + program_base + (program_end - program_start)
