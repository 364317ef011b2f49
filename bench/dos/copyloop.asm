; COPYLOOP.COM: the plain DOS copy that TORVEX.EXE is timed against. Every
; file named in the list (one path a line) is read and its bytes written one
; after another into the output file, through INT 21h alone, with transfers
; of the size given (1 to 65535 bytes).
;   COPYLOOP mode size list output
; Mode F reads each file into the buffer and writes what each read gave;
; mode G gathers: each read fills the buffer from where the last file ended,
; and only a full buffer is written, so small files share writes; mode P
; gathers as G does and pads each file with zeros to a whole number of
; 2,048-byte sectors, so that it writes as many bytes as an image of the
; files holds.
; ERRORLEVEL 0 when every file was copied, 1 on any failure.
bits 16
cpu 8086
org 0x100

start:
        mov sp, stack_top
        mov bx, (stack_top - $$ + 0x100 + 15) / 16
        mov ah, 0x4A                    ; keep only our own memory
        int 0x21
        jc failed
        mov bx, 0x1000                  ; 64 KiB for the list, 64 KiB for the data
        mov ah, 0x48
        int 0x21
        jc failed
        mov [list_segment], ax
        mov bx, 0x1000
        mov ah, 0x48
        int 0x21
        jc failed
        mov [data_segment], ax

        ; The tail: the mode letter, the size, the list, the output.
        mov si, 0x81
        call skip_blanks
        lodsb
        and al, 0xDF
        mov [mode], al
        call skip_blanks
        xor bx, bx
.digits:
        lodsb
        sub al, '0'
        cmp al, 9
        ja .sized
        mov cl, al
        xor ch, ch
        mov ax, 10
        mul bx
        add ax, cx
        mov bx, ax
        jmp .digits
.sized:
        dec si
        mov [size], bx
        or bx, bx
        jz usage
        call skip_blanks
        mov di, list_name
        call take_word
        call skip_blanks
        mov di, output_name
        call take_word
        cmp byte [output_name], 0
        je usage

        ; The whole list into its segment, NUL after it.
        mov dx, list_name
        mov ax, 0x3D00
        int 0x21
        jc failed
        mov bx, ax
        push ds
        mov ds, [list_segment]
        xor dx, dx
        mov cx, 0xFFFF
        mov ah, 0x3F
        int 0x21
        pop ds
        jc failed
        push ax
        mov ah, 0x3E
        int 0x21
        pop di
        mov es, [list_segment]
        mov byte [es:di], 0

        mov dx, output_name
        xor cx, cx
        mov ah, 0x3C
        int 0x21
        jc failed
        mov [output], ax

        xor si, si                      ; the next line, in the list's segment
.next_line:
        mov es, [list_segment]
.skip_ends:
        mov al, [es:si]
        cmp al, 13
        je .end_char
        cmp al, 10
        jne .line
.end_char:
        inc si
        jmp .skip_ends
.line:
        or al, al
        jz .all_done
        mov dx, si
.find_end:
        inc si
        mov al, [es:si]
        cmp al, 13
        je .cut
        cmp al, 10
        je .cut
        or al, al
        jnz .find_end
        jmp .open
.cut:
        mov byte [es:si], 0
        inc si
.open:
        push ds
        mov ds, [list_segment]
        mov ax, 0x3D00
        int 0x21
        pop ds
        jc failed
        mov [input], ax
        mov word [file_bytes], 0
        cmp byte [mode], 'F'
        jne .gather

.per_read:                              ; mode F
        mov bx, [input]
        xor dx, dx
        mov cx, [size]
        call read_data
        mov cx, ax
        or cx, cx
        jz .file_done
        push ax
        xor dx, dx
        call write_data
        pop ax
        cmp ax, [size]
        je .per_read
        jmp .file_done

.gather:                                ; mode G
        mov bx, [input]
        mov dx, [fill]
        mov cx, [size]
        sub cx, dx
        push cx
        call read_data
        pop cx
        add [fill], ax
        add [file_bytes], ax
        push ax
        push cx
        mov cx, [fill]
        cmp cx, [size]
        jne .not_full
        xor dx, dx
        call write_data
        mov word [fill], 0
.not_full:
        pop cx
        pop ax
        cmp ax, cx
        je .gather
        cmp byte [mode], 'P'
        jne .file_done

        ; Zeros to the end of the file's last sector, through full buffers.
        mov cx, [file_bytes]
        neg cx
        and cx, 2047
.pad:
        jcxz .file_done
        mov ax, [size]
        sub ax, [fill]
        cmp ax, cx
        jbe .pad_part
        mov ax, cx
.pad_part:
        sub cx, ax
        push cx
        mov cx, ax
        mov es, [data_segment]
        mov di, [fill]
        add [fill], cx
        xor al, al
        rep stosb
        mov cx, [fill]
        cmp cx, [size]
        jne .pad_done
        xor dx, dx
        call write_data
        mov word [fill], 0
.pad_done:
        pop cx
        jmp .pad

.file_done:
        mov bx, [input]
        mov ah, 0x3E
        int 0x21
        jmp .next_line

.all_done:
        mov cx, [fill]
        jcxz .close
        xor dx, dx
        call write_data
.close:
        mov bx, [output]
        mov ah, 0x3E
        int 0x21
        jc failed
        mov ax, 0x4C00
        int 0x21

; Read CX bytes from handle BX to the data segment at DX: AX the count.
read_data:
        push ds
        mov ds, [data_segment]
        mov ah, 0x3F
        int 0x21
        pop ds
        jc failed
        ret

; Write CX bytes from the data segment at DX to the output, all of them.
write_data:
        push cx
        mov bx, [output]
        push ds
        mov ds, [data_segment]
        mov ah, 0x40
        int 0x21
        pop ds
        pop cx
        jc failed
        cmp ax, cx
        jne failed
        ret

skip_blanks:
        lodsb
        cmp al, ' '
        je skip_blanks
        cmp al, 9
        je skip_blanks
        dec si
        ret

; The word at SI to DI, NUL-terminated.
take_word:
        lodsb
        cmp al, ' '
        je .end
        cmp al, 9
        je .end
        cmp al, 13
        je .end
        stosb
        jmp take_word
.end:
        dec si
        mov byte [di], 0
        ret

usage:
        mov dx, usage_text
        mov cx, usage_size
        jmp say
failed:
        mov ax, cs
        mov ds, ax
        mov dx, failed_text
        mov cx, failed_size
say:
        mov bx, 2
        mov ah, 0x40
        int 0x21
        mov ax, 0x4C01
        int 0x21

usage_text:  db 'COPYLOOP F|G|P size list output', 13, 10
usage_size   equ $ - usage_text
failed_text: db 'COPYLOOP: a DOS call failed', 13, 10
failed_size  equ $ - failed_text

list_segment: dw 0
data_segment: dw 0
mode:        db 0
size:        dw 0
fill:        dw 0
file_bytes:  dw 0                       ; of the file being read, modulo 65536
input:       dw 0
output:      dw 0
list_name:   times 128 db 0
output_name: times 128 db 0
        times 256 db 0
stack_top:
