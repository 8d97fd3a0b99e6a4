; A stand-in for an operating system's loader, for the boot tests. Assembled with SIZE defined, it is
; that many bytes long: after the code, every dword holds its own offset in the file. Started, it
; checks that it runs at 2000:0000 and that all of it is there in order, then writes what it found
; and the boot drive to the debug port (0xE9) and ends the machine through the exit port (0xF4).

bits 16
cpu 386
org 0

kSegment equ 0x2000

start:
    mov bl, dl
    call .here
.here:
    pop ax
    mov cx, cs
    mov ds, cx
    mov si, textWrong
    cmp ax, .here
    jne report
    cmp cx, kSegment
    jne report
    mov es, cx
    mov di, filled
    mov eax, filled
.check:
    cmp [es:di], eax
    jne report
    add eax, 4
    add di, 4
    jnz .sameSegment
    mov cx, es
    add ch, 0x10
    mov es, cx
.sameSegment:
    cmp eax, SIZE
    jb .check
    mov si, textWhole

report:
    lodsb
    test al, al
    jz .drive
    out 0xE9, al
    jmp report
.drive:
    mov al, bl
    shr al, 4
    call hexDigit
    mov al, bl
    call hexDigit
    mov al, 10
    out 0xE9, al
    mov al, 0
    out 0xF4, al
.halt:
    hlt
    jmp .halt

hexDigit:
    and al, 0x0F
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 'A' - '9' - 1
.out:
    out 0xE9, al
    ret

textWhole: db "loaded whole from drive ", 0
textWrong: db "loaded wrongly from drive ", 0

align 4
filled:
%rep (SIZE - (filled - $$)) / 4
    dd $ - $$
%endrep
