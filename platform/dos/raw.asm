; The raw way in, in real mode with an XMS driver (entry.asm has found it):
; the stub's own descriptor and interrupt tables, and CR0's PE bit set and
; cleared for every switch. The program runs at privilege 0 with interrupts
; on; protected.asm reflects the hardware interrupts to their real-mode
; handlers, the PICs left as the BIOS set them (bases 08h and 70h). The
; program's memory is XMS memory, which it takes itself through real_call;
; A20 is the XMS driver's to switch.

align 8
gdt:
        dq 0
        dw 0xFFFF, 0            ; code32: base B, 4 GiB, 32-bit
        db 0, 0x9A, 0xCF, 0
        dw 0xFFFF, 0            ; data32
        db 0, 0x92, 0xCF, 0
        dw 0xFFFF, 0            ; code16: base B, 64 KiB, 16-bit
        db 0, 0x9A, 0x00, 0
        dw 0xFFFF, 0            ; data16
        db 0, 0x92, 0x00, 0
        dw 0xFFFF, 0            ; flat: base 0, 4 GiB
        db 0, 0x92, 0xCF, 0
        dw 103, 0               ; the task state segment, for VCPI
        db 0, 0x89, 0x00, 0
        times 3 dq 0            ; the VCPI server's
gdt_end:
gdt_based equ 4                 ; code32 to data16 take B
gdtr:        dw gdt_end - gdt - 1
             dd 0               ; B + gdt
idtr_pm:     dw 256 * 8 - 1
             dd 0               ; B + idt
idtr_real:   dw 0x3FF
             dd 0
master_base: db 0x08            ; where the PICs put hardware interrupts 0-7 and 8-15
slave_base:  db 0x70
to_real_mode: dw raw_real, 0    ; far address of raw_real; the segment is L

; Real mode: B into the descriptors and the tables' addresses, and the
; interrupt table's gates; shared with vcpi.asm, which sets the PICs' bases
; first.
build_tables:
        mov eax, [link + stub_link.base]
        mov ebx, eax
        mov si, gdt + 8
        mov cx, gdt_based
.base:
        mov [si + 2], bx
        ror ebx, 16
        mov [si + 4], bl
        mov [si + 7], bh
        ror ebx, 16
        add si, 8
        loop .base
        lea ebx, [eax + tss]
        mov [gdt + tss_selector + 2], bx
        shr ebx, 16
        mov [gdt + tss_selector + 4], bl
        mov [gdt + tss_selector + 7], bh
        lea ebx, [eax + gdt]
        mov [gdtr + 2], ebx
        lea ebx, [eax + idt]
        mov [idtr_pm + 2], ebx
        mov ax, cs
        mov [to_real_mode + 2], ax

        ; One gate per exception, each to its own 16-byte entry, and one per
        ; hardware interrupt at the PICs' vectors above the exceptions'.
        mov di, idt
        mov bx, exception_entries
        mov cx, 32
.exception:
        call set_gate
        add bx, exception_entry_size
        loop .exception
        mov bx, irq_entries
        movzx di, byte [master_base]
        call set_irq_gates
        movzx di, byte [slave_base]
        call set_irq_gates
        ret

; Eight gates from vector DI to the entries from BX on, unless the vectors
; are the exceptions', whose entries tell the two apart; BX moves on eight.
set_irq_gates:
        cmp di, 32
        jb .done
        shl di, 3
        add di, idt
        mov cx, 8
.gate:
        call set_gate
        add bx, irq_entry_size
        loop .gate
        ret
.done:
        add bx, 8 * irq_entry_size
        ret

; An interrupt gate at DI to code32:BX; DI moves on to the next.
set_gate:
        mov [di], bx
        mov word [di + 2], code32_selector
        mov word [di + 4], 0x8E00
        mov word [di + 6], 0
        add di, 8
        ret

raw_start:
        mov byte [link + stub_link.way], way_raw
        mov dword [link + stub_link.real_call], real_call
        mov dword [to_real], raw_to_real
        mov word [to_protected], raw_to_protected
        call build_tables
        cli
        o32 lgdt [gdtr]
        o32 lidt [idtr_pm]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword code32_selector:enter_program

; From real_entry, interrupts off, DS = L.
raw_to_protected:
        o32 lidt [idtr_pm]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword code32_selector:protected_landing

; The 16-bit protected-mode step between the program and real mode.
raw_leave:
        load_data_segments data16_selector
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        jmp far [cs:to_real_mode]

raw_real:
        mov ax, cs
        mov ds, ax
        mov ss, ax
        mov sp, real_stack_top
        o32 lidt [idtr_real]
        jmp real_entry

bits 32
raw_to_real:
        jmp code16_selector:raw_leave
bits 16

align 8
idt:         times 256 * 8 db 0
tss:         times 104 db 0
