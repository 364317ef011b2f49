; CLOCK.COM: prints the time of day as the BIOS tick count (18.2 a second)
; and the timer's count within the tick (1,193,182 a second, counting down
; from 65536), both in hex: "TTTTTTTT CCCC".
bits 16
cpu 8086
org 0x100

start:
        xor ax, ax
        mov es, ax
.read:
        mov si, [es:0x46C]
        mov bp, [es:0x46E]
        mov al, 0                       ; latch channel 0
        out 0x43, al
        in al, 0x40
        mov ah, al
        in al, 0x40
        xchg al, ah
        cmp si, [es:0x46C]              ; a tick came between: read again
        jne .read
        cmp bp, [es:0x46E]
        jne .read

        mov di, line
        push ax
        mov bx, bp
        call hex_word
        mov bx, si
        call hex_word
        inc di
        pop bx
        call hex_word
        mov dx, line
        mov cx, line_size
        mov bx, 1
        mov ah, 0x40
        int 0x21
        mov ax, 0x4C00
        int 0x21

; BX as four hex digits at DI, DI moved past them.
hex_word:
        mov cx, 4
.digit:
        push cx
        mov cl, 4
        rol bx, cl
        pop cx
        mov al, bl
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:
        mov [di], al
        inc di
        loop .digit
        ret

line:   db '00000000 0000', 13, 10
line_size equ $ - line
