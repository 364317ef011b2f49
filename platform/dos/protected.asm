; The protected-mode side of raw.asm and vcpi.asm, where the stub owns the
; descriptor and interrupt tables and the program runs at privilege 0:
; the program's entry, real_call, the reflection of hardware interrupts to
; their real-mode handlers, and the processor's exceptions.
;
; A switch to real mode and back (switch_and_back) is made with interrupts
; off, from the program's stack, which saved_esp holds meanwhile; the way's
; to_real switches, real_entry does the work, and the way's to_protected
; comes back to protected_landing. One switch is under way at a time:
; real_call turns interrupts off before it fills regs, and a hardware
; interrupt reaches protected mode only between switches.
;
; A hardware interrupt taken in protected mode is raised again in real
; mode, on the real-mode stack, at its BIOS vector (08h-0Fh for 0-7,
; 70h-77h for 8-15), whose handler ends it at the PIC as it would in real
; mode. Where the master PIC's vectors are the exceptions' (08h-0Fh under
; the BIOS), an entry tells the two apart by the PIC's in-service register:
; the interrupt's bit is set while it is being served, and an exception
; sets none. Vector 0Fh with no bit set is the PIC's spurious interrupt 7,
; which needs no answer.

bits 32

enter_program:
        load_data_segments data32_selector
        mov esp, [header_stack]
        cld
        sti
        push dword link
        call [header_entry]
.never:
        jmp .never                      ; the program ends through real_call

real_call:
        push ebp
        push ebx
        push esi
        push edi
        pushfd
        cli
        mov esi, [esp + 24]
        mov [caller_regs], esi
        mov edi, regs
        mov ecx, real_registers_size / 4
        cld
        rep movsd
        mov byte [reflecting], 0
        call switch_and_back
        mov edi, [caller_regs]
        mov esi, regs
        mov ecx, real_registers_size / 4
        cld
        rep movsd
        popfd
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret

switch_and_back:
        mov [saved_esp], esp
        jmp [to_real]

protected_landing:
        load_data_segments data32_selector
        mov esp, [saved_esp]
        ret

; Hardware interrupt n (0 to 15) enters at irq_entries + irq_entry_size * n.
align 8
irq_entries:
%assign irq 0
%rep 16
        push byte irq
        jmp irq_common
        times irq_entries + 8 * (irq + 1) - $ db 0xCC
%assign irq irq + 1
%endrep
irq_entry_size equ 8

; The stack: the interrupt's number, then the processor's eip, cs, eflags.
irq_common:
        pushad
        push ds
        push es
        push fs
        push gs
        mov ax, data32_selector
        mov ds, ax
        mov es, ax
        mov eax, [esp + 48]
        add eax, 0x08
        cmp eax, 0x10
        jb .vector
        add eax, 0x70 - 0x10
.vector:
        mov [reflect_vector], ax
        mov byte [reflecting], 1
        cld
        call switch_and_back
        pop gs
        pop fs
        pop es
        pop ds
        popad
        add esp, 4
        iretd

; Exception n enters at exception_entries + exception_entry_size * n. Those
; that push an error code (8, 10 to 14, 17) leave it; the others push a 0 in
; its place, so that exception_common finds vector, error code, eip, cs,
; eflags. Vectors 8 to 15 may be hardware interrupts: low_vector decides.
align 16
exception_entries:
%assign vector 0
%rep 32
%if vector >= 8 && vector <= 15
        push byte vector
        jmp low_vector
%else
%if vector != 17
        push byte 0
%endif
        push byte vector
        jmp exception_common
%endif
        times exception_entries + 16 * (vector + 1) - $ db 0xCC
%assign vector vector + 1
%endrep
exception_entry_size equ 16

low_vector:
        push eax
        push ecx
        mov ecx, [esp + 8]
        sub cl, [cs:master_base]
        movzx ecx, cl
        cmp ecx, 8
        jae .exception
        mov al, 0x0B                    ; OCW3: read the in-service register
        out 0x20, al
        in al, 0x20
        mov ah, al
        mov al, 0x0A                    ; and back to the request register
        out 0x20, al
        movzx eax, ah
        bt eax, ecx
        jnc .not_in_service
        mov [esp + 8], ecx              ; the interrupt's number for the vector
        pop ecx
        pop eax
        jmp irq_common
.not_in_service:
        cmp ecx, 7
        jne .exception
        pop ecx
        pop eax
        add esp, 4
        iretd
.exception:
        pop ecx
        pop eax
        cmp dword [esp], 8
        je exception_common
        cmp dword [esp], 10
        jb .no_error_code
        cmp dword [esp], 14
        jbe exception_common
.no_error_code:
        push dword [esp]
        mov dword [esp + 4], 0
        jmp exception_common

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
        sti
        push edx
        push eax
        call [header_exception]
.never:
        jmp .never

bits 16
