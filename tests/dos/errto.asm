; ERRTO.COM: runs a program with its error stream in a file, which
; COMMAND.COM cannot redirect, and ends with the program's exit code.
;   ERRTO file program [arguments]
; The program is named in full (TORVEX.EXE): EXEC does not search PATH.
; Its standard output is left as ERRTO's, for COMMAND.COM's ">" to take.
bits 16
cpu 8086
org 0x100

start:
        mov sp, stack_top
        mov bx, (stack_top - $$ + 0x100 + 15) / 16   ; keep only this memory, for EXEC
        mov ah, 0x4A
        int 0x21

        mov si, 0x81
        mov di, error_file
        call take_word
        mov di, program
        call take_word
        cmp byte [program], 0
        je usage

        ; The rest of the tail, as the program's own tail.
        mov di, tail + 1
        xor cx, cx
.copy:
        lodsb
        cmp al, 13
        je .copied
        stosb
        inc cx
        jmp .copy
.copied:
        mov al, 13
        stosb
        mov [tail], cl

        mov dx, error_file
        xor cx, cx
        mov ah, 0x3C
        int 0x21
        jc failed
        mov bx, ax
        mov cx, 2
        mov ah, 0x46                    ; handle 2 becomes the file
        int 0x21
        jc failed
        mov ah, 0x3E
        int 0x21

        mov [parameters + 4], cs
        mov [parameters + 8], cs
        mov [parameters + 12], cs
        mov dx, program
        mov bx, parameters
        mov ax, 0x4B00
        int 0x21
        jc failed
        mov ah, 0x4D
        int 0x21
        mov ah, 0x4C                    ; the program's code, passed on
        int 0x21

usage:
        mov dx, usage_text
        mov cx, usage_size
        jmp say
failed:
        mov dx, failed_text
        mov cx, failed_size
say:
        mov bx, 1
        mov ah, 0x40
        int 0x21
        mov ax, 0x4C7F
        int 0x21

; Copies the next word of the tail at SI to DI, NUL-terminated; SI stops
; after it and the blanks behind it.
take_word:
.blanks:
        lodsb
        cmp al, ' '
        je .blanks
        cmp al, 9
        je .blanks
.word:
        cmp al, 13
        je .end
        cmp al, ' '
        je .after
        cmp al, 9
        je .after
        stosb
        lodsb
        jmp .word
.after:
        lodsb
        cmp al, ' '
        je .after
        cmp al, 9
        je .after
.end:
        dec si
        mov byte [di], 0
        ret

usage_text:  db 'ERRTO file program [arguments]', 13, 10
usage_size   equ $ - usage_text
failed_text: db 'ERRTO: could not redirect or run', 13, 10
failed_size  equ $ - failed_text

parameters:
        dw 0                            ; the environment: a copy of ours
        dw tail, 0
        dw 0x5C, 0
        dw 0x6C, 0

error_file: times 128 db 0
program:    times 128 db 0
tail:       times 130 db 0
        times 256 db 0
stack_top:
