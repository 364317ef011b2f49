; The DPMI way in, as a 32-bit client of a DPMI 0.9 host (INT 2Fh AX=1687h
; has answered, with ES:DI its entry and SI the paragraphs of its own data
; that the client gives it). The host owns the descriptors, the interrupts
; and the memory: the stub asks it (INT 31h) for two descriptors, code and
; data at base B with a 4 GiB limit, at the privilege that the host gives
; the program, and for the processor's exceptions 0 to 31, whose handler
; sends the program to its exception entry on its own stack. real_call is
; INT 31h AX=0300h (an interrupt) or AX=0301h (the XMS driver's far call),
; on the stub's real-mode stack; the host reflects the hardware interrupts
; itself. The program takes its memory from the host (INT 31h AX=0501h)
; and ends with INT 21h AH=4Ch in protected mode, where the host frees what
; the client held.

dpmi_entry:     dd 0
dpmi_code:      dw 0                    ; the two descriptors' selectors
dpmi_data:      dw 0
dpmi_enter:     dd dpmi_enter_program
                dw 0
exception_vector:  dd 0
exception_address: dd 0
; The host's record of a real-mode call (AX=0300h and 0301h).
dpmi_record:
dpmi_edi:   dd 0
dpmi_esi:   dd 0
dpmi_ebp:   dd 0
            dd 0
dpmi_ebx:   dd 0
dpmi_edx:   dd 0
dpmi_ecx:   dd 0
dpmi_eax:   dd 0
dpmi_flags: dw 0
dpmi_es:    dw 0
dpmi_ds:    dw 0
dpmi_fs:    dw 0
dpmi_gs:    dw 0
dpmi_ip:    dw 0
dpmi_cs:    dw 0
dpmi_sp:    dw 0
dpmi_ss:    dw 0

message_dpmi: db 'TORVEX could not enter protected mode through the DPMI host', 13, 10
message_dpmi_size equ $ - message_dpmi

refuse_dpmi:
        mov ax, cs
        mov ds, ax
        mov dx, message_dpmi
        mov cx, message_dpmi_size
        jmp refuse_start

dpmi_start:
        mov [dpmi_entry], di
        mov [dpmi_entry + 2], es
        mov byte [link + stub_link.way], way_dpmi
        mov dword [link + stub_link.real_call], dpmi_real_call
        mov bx, si
        test bx, bx
        jz .enter
        mov ah, 0x48
        int 0x21
        jc refuse_memory
        mov es, ax
.enter:
        mov ax, 1                       ; a 32-bit client
        call far [dpmi_entry]
        jc refuse_dpmi
        ; 16-bit protected mode: CS and DS are L's, SS too.
        xor ax, ax
        mov cx, 2
        int 0x31
        jc .failed
        mov [dpmi_code], ax
        mov [dpmi_enter + 4], ax
        mov bx, ax
        mov ax, 0x0003
        int 0x31
        add ax, bx
        mov [dpmi_data], ax
        mov bx, [dpmi_code]
        mov dl, 0x9A                    ; code, readable
        call dpmi_descriptor
        jc .failed
        mov bx, [dpmi_data]
        mov dl, 0x92                    ; data, writable
        call dpmi_descriptor
        jc .failed
        ; The exceptions' handlers.
        xor bx, bx
.exception:
        mov ax, 0x0203
        mov cx, [dpmi_code]
        movzx edx, bx
        shl edx, 3
        add edx, dpmi_exception_entries
        int 0x31                        ; a host may keep some to itself
        inc bx
        cmp bx, 32
        jb .exception
        o32 jmp far [dpmi_enter]
.failed:                                ; in protected mode, as the host wants it
        mov edx, message_dpmi
        mov ecx, message_dpmi_size
        mov bx, 2
        mov ah, 0x40
        int 0x21
        mov ax, 0x4C01
        int 0x21

; BX the selector, DL the type byte: base B, limit 4 GiB, 32-bit, at the
; privilege of CS. Carry set when the host refuses.
dpmi_descriptor:
        push dx
        mov ax, 0x0007
        mov cx, [link + stub_link.base + 2]
        mov dx, [link + stub_link.base]
        int 0x31
        pop dx
        jc .done
        push dx
        mov ax, 0x0008
        mov cx, 0xFFFF
        mov dx, 0xFFFF
        int 0x31
        pop dx
        jc .done
        mov cx, cs
        and cl, 3
        shl cl, 5
        or cl, dl
        mov ch, 0xC0                    ; page granular, 32-bit
        mov ax, 0x0009
        int 0x31
.done:
        ret

bits 32
dpmi_enter_program:
        mov ax, [cs:dpmi_data]
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, [header_stack]
        cld
        push dword link
        call [header_entry]
.never:
        jmp .never

dpmi_real_call:
        push ebp
        push ebx
        push esi
        push edi
        mov esi, [esp + 20]
        mov eax, [esi + real_registers.eax]
        mov [dpmi_eax], eax
        mov eax, [esi + real_registers.ebx]
        mov [dpmi_ebx], eax
        mov eax, [esi + real_registers.ecx]
        mov [dpmi_ecx], eax
        mov eax, [esi + real_registers.edx]
        mov [dpmi_edx], eax
        mov eax, [esi + real_registers.esi]
        mov [dpmi_esi], eax
        mov eax, [esi + real_registers.edi]
        mov [dpmi_edi], eax
        mov eax, [esi + real_registers.ebp]
        mov [dpmi_ebp], eax
        mov ax, [esi + real_registers.ds]
        mov [dpmi_ds], ax
        mov ax, [esi + real_registers.es]
        mov [dpmi_es], ax
        xor eax, eax
        mov [dpmi_fs], eax              ; and gs
        mov word [dpmi_flags], 0x0202
        mov ax, [real_segment]
        mov [dpmi_ss], ax
        mov word [dpmi_sp], real_stack_top
        mov eax, [xms_entry]
        mov [dpmi_ip], eax              ; and cs
        mov ax, 0x0301
        xor ebx, ebx
        cmp word [esi + real_registers.target], xms_target
        je .call
        mov ax, 0x0300
        mov bl, [esi + real_registers.target]
.call:
        xor ecx, ecx
        mov edi, dpmi_record
        push esi
        int 0x31
        pop esi
        mov eax, [dpmi_eax]
        mov [esi + real_registers.eax], eax
        mov eax, [dpmi_ebx]
        mov [esi + real_registers.ebx], eax
        mov eax, [dpmi_ecx]
        mov [esi + real_registers.ecx], eax
        mov eax, [dpmi_edx]
        mov [esi + real_registers.edx], eax
        mov eax, [dpmi_esi]
        mov [esi + real_registers.esi], eax
        mov eax, [dpmi_edi]
        mov [esi + real_registers.edi], eax
        mov eax, [dpmi_ebp]
        mov [esi + real_registers.ebp], eax
        mov ax, [dpmi_ds]
        mov [esi + real_registers.ds], ax
        mov ax, [dpmi_es]
        mov [esi + real_registers.es], ax
        mov ax, [dpmi_flags]
        mov [esi + real_registers.flags], ax
        cld
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret

; Exception n enters at dpmi_exception_entries + 8 * n, called by the host
; with its frame: the return to the host, the error code, the faulting
; eip, cs, eflags, esp and ss, which the handler points at
; dpmi_exception_landing on the program's stack before it returns.
align 8
dpmi_exception_entries:
%assign vector 0
%rep 32
        push byte vector
        jmp dpmi_exception_common
        times dpmi_exception_entries + 8 * (vector + 1) - $ db 0xCC
%assign vector vector + 1
%endrep

dpmi_exception_common:
        pop eax
        mov ds, [cs:dpmi_data]
        mov [exception_vector], eax
        mov eax, [esp + 12]
        mov [exception_address], eax
        mov dword [esp + 12], dpmi_exception_landing
        movzx eax, word [dpmi_code]
        mov [esp + 16], eax
        mov eax, [header_stack]
        mov [esp + 24], eax
        movzx eax, word [dpmi_data]
        mov [esp + 28], eax
        retf

dpmi_exception_landing:
        mov ax, ss
        mov ds, ax
        mov es, ax
        cld
        push dword [exception_address]
        push dword [exception_vector]
        call [header_exception]
.never:
        jmp .never
bits 16
