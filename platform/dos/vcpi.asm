; The VCPI way in, in virtual 8086 mode under an expanded memory manager
; that answers INT 67h AX=DE00h, with an XMS driver (entry.asm has found
; both). The descriptor and interrupt tables are raw.asm's, with the task
; state segment that a VCPI switch loads and the server's three descriptors
; (DE01h); the program runs at privilege 0 with paging, on a page directory
; of its own whose first table is the server's map of the first megabyte
; (DE01h). Both lie in a DOS block of their own, which DOS frees when the
; program ends; stub_link.page_directory gives the directory's linear
; address, so that the program maps its XMS memory there itself (its
; physical addresses from XMS, those of its tables from DE06h). Every
; switch is the server's: DE0Ch from V86 mode with the switch record below,
; and DE0Ch at the server's protected-mode entry to come back. The PICs'
; bases are the server's (DE0Ah); protected.asm reflects the hardware
; interrupts as in raw.asm.

vcpi_entry:     dd 0                    ; the server's protected-mode entry
                dw vcpi_selector
; The switch record of DE0Ch from V86 mode.
switch_record:
switch_cr3:     dd 0
switch_gdtr:    dd 0                    ; linear addresses of gdtr and idtr_pm
switch_idtr:    dd 0
                dw 0                    ; no LDT
                dw tss_selector
switch_eip:     dd enter_program
                dw code32_selector
switch_linear:  dd 0

; Carry clear when INT 67h has a handler and it answers VCPI's presence.
vcpi_present:
        push es
        xor ax, ax
        mov es, ax
        mov eax, [es:0x67 * 4]
        pop es
        test eax, eax
        jz .none
        mov ax, 0xDE00
        int 0x67
        test ah, ah
        jnz .none
        clc
        ret
.none:
        stc
        ret

vcpi_start:
        mov byte [link + stub_link.way], way_vcpi
        mov dword [link + stub_link.real_call], real_call
        mov dword [to_real], vcpi_to_real
        mov word [to_protected], vcpi_to_protected

        ; The directory and the first table: two pages, page-aligned.
        mov bx, 3 * 4096 / 16
        mov ah, 0x48
        int 0x21
        jc refuse_memory
        movzx eax, ax
        shl eax, 4
        add eax, 4095
        and eax, ~4095
        mov [link + stub_link.page_directory], eax
        shr eax, 4
        mov es, ax
        xor di, di
        mov cx, 2 * 4096 / 4
        xor eax, eax
        cld
        rep stosd
        ; The first table from the server, its own descriptors into the GDT.
        mov ax, es
        add ax, 4096 / 16
        mov es, ax
        xor di, di
        mov si, gdt + vcpi_selector
        mov ax, 0xDE01
        int 0x67
        test ah, ah
        jnz refuse_memory
        mov [vcpi_entry], ebx
        ; The directory's entry for the first table, and CR3.
        mov eax, [link + stub_link.page_directory]
        add eax, 4096
        call physical_page
        jc refuse_memory
        or dl, 7                        ; present, writable, any privilege
        mov eax, [link + stub_link.page_directory]
        shr eax, 4
        mov es, ax
        mov [es:0], edx
        mov eax, [link + stub_link.page_directory]
        call physical_page
        jc refuse_memory
        mov [switch_cr3], edx
        ; Where the PICs put the hardware interrupts.
        mov ax, 0xDE0A
        int 0x67
        test ah, ah
        jnz .tables
        mov [master_base], bl
        mov [slave_base], cl
.tables:
        call build_tables
        mov eax, [link + stub_link.base]
        lea ebx, [eax + gdtr]
        mov [switch_gdtr], ebx
        lea ebx, [eax + idtr_pm]
        mov [switch_idtr], ebx
        lea ebx, [eax + switch_record]
        mov [switch_linear], ebx
        cli
        call vcpi_to_protected
        ; not reached: the switch lands at switch_eip

; EAX a linear address below 1 MiB: EDX the physical address of its page,
; carry set when the server gives none.
physical_page:
        push cx
        mov ecx, eax
        shr ecx, 12
        mov ax, 0xDE06
        int 0x67
        pop cx
        test ah, ah
        jnz .none
        and edx, ~4095
        clc
        ret
.none:
        stc
        ret

; From real_entry (or the start), interrupts off, DS = L.
vcpi_to_protected:
        and byte [gdt + tss_selector + 5], ~2   ; not busy: the switch loads TR
        mov esi, [switch_linear]
        mov ax, 0xDE0C
        int 0x67

; After DE0Ch from protected mode: SS:SP the real-mode stack, DS = L.
vcpi_real:
        jmp real_entry

bits 32
; Back to V86 mode at vcpi_real, through the server, from the program's
; stack (below 1 MiB, as the server wants it) with DS the flat selector.
vcpi_to_real:
        mov dword [switch_eip], protected_landing
        xor eax, eax
        mov ax, [real_segment]
        push eax                        ; gs
        push eax                        ; fs
        push eax                        ; ds
        push eax                        ; es
        push eax                        ; ss
        push dword real_stack_top       ; esp
        push dword 0                    ; eflags, the server's
        push eax                        ; cs
        push dword vcpi_real            ; eip
        mov ax, flat_selector
        mov ds, ax
        mov eax, 0xDE0C
        call far [cs:vcpi_entry]
bits 16
