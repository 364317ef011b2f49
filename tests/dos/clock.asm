; CLOCK.COM: the PC's two clocks side by side, for the DOS stage to compare
; over a run: the real-time clock's time of day (which DOSBox takes from
; the host) and the BIOS clock's tick count at 0040:006Ch (which only the
; timer interrupt advances), read just as the real-time clock's second
; turns over. One line on standard output: "HH:MM:SS TTTTTTTT", the ticks
; in hex.
bits 16
cpu 386
org 0x100

        call rtc_second
        mov bl, al
.wait:
        call rtc_second
        cmp al, bl
        je .wait
        push ds
        xor ax, ax
        mov ds, ax
        cli
        mov eax, [0x46C]
        sti
        pop ds
        mov [ticks], eax
        mov al, 4
        mov di, line
        call rtc_field
        mov al, 2
        mov di, line + 3
        call rtc_field
        mov al, 0
        mov di, line + 6
        call rtc_field
        mov eax, [ticks]
        mov di, line + 9 + 7
        mov cx, 8
.hex:
        mov bl, al
        and bx, 15
        mov bl, [digits + bx]
        mov [di], bl
        dec di
        shr eax, 4
        loop .hex
        mov ah, 0x40
        mov bx, 1
        mov cx, line_size
        mov dx, line
        int 0x21
        mov ax, 0x4C00
        int 0x21

; AL the seconds register, read when no update is under way.
rtc_second:
        mov al, 0x0A
        out 0x70, al
        in al, 0x71
        test al, 0x80
        jnz rtc_second
        mov al, 0
        out 0x70, al
        in al, 0x71
        ret

; The real-time clock's register AL, in BCD, as two digits at DI.
rtc_field:
        out 0x70, al
        in al, 0x71
        mov ah, al
        shr ah, 4
        and al, 15
        add ax, '00'
        mov [di], ah
        mov [di + 1], al
        ret

digits: db '0123456789ABCDEF'
ticks:  dd 0
line:   db '00:00:00 00000000', 13, 10
line_size equ $ - line
