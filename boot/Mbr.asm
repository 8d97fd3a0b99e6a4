; The boot program of a master boot record: bytes 0 to 439 of sector 0.
;
; The BIOS loads sector 0 at 0000:7C00 and starts it with the boot drive in DL. The program moves
; itself to 0000:0600, so that the boot sector it starts can be loaded where it was, and then starts
; the partition whose entry is marked bootable. When no entry is, it asks at the console which of the
; four to start. The boot sector is started as the BIOS would start it, with the drive in DL, and
; with DS:SI pointing to the partition's entry.

bits 16
cpu 386
org 0x0600

kLoadedAt   equ 0x7C00
kTable      equ 0x0600 + 446        ; the four 16-byte entries, after the move
kBootFlag   equ 0                   ; 0x80 marks the entry to start
kType       equ 4                   ; 0 marks an unused entry
kFirstLba   equ 8
kSignature  equ kLoadedAt + 510

%include "Start.asm"

start:
    setUp
    mov si, kLoadedAt
    mov di, 0x0600
    mov cx, 256
    rep movsw
    jmp 0:moved

moved:
    mov [drive], dl
    mov si, kTable
    mov cx, 4
.findBootable:
    test byte [si + kBootFlag], 0x80
    jnz bootEntry
    add si, 16
    loop .findBootable

; No entry is marked: ask for one until an entry in use is named.
ask:
    mov si, textAsk
    call print
    xor ax, ax
    int 0x16
    mov si, textNewLine
    call print
    sub al, '1'
    cmp al, 3
    ja ask
    movzx si, al
    shl si, 4
    add si, kTable
    cmp byte [si + kType], 0
    je ask

; SI points to the entry to start.
bootEntry:
    mov eax, [si + kFirstLba]
    mov [packet.lba], eax
    push si
    mov si, packet
    mov ah, 0x42
    mov dl, [drive]
    int 0x13
    pop si
    mov bx, textReadError
    jc stop
    cmp word [kSignature], 0xAA55
    mov bx, textNoBootSector
    jne stop
    mov dl, [drive]
    jmp 0:kLoadedAt

; Shows the text at BX and waits for good: only a restart gets out of here.
stop:
    mov si, bx
    call print
.halt:
    hlt
    jmp .halt

%include "Console.asm"

drive: db 0x80

; The disk address packet of the extended read: one sector to 0000:7C00.
packet:
    db 16, 0
    dw 1
    dw kLoadedAt, 0
.lba:
    dd 0, 0

textAsk:            db "No partition is marked bootable. Start partition (1-4): ", 0
textNewLine:        db 13, 10, 0
textReadError:      db "The boot sector cannot be read.", 0
textNoBootSector:   db "The partition has no boot sector.", 0

%if $ - $$ > 440
%error "the boot program is larger than 440 bytes"
%endif
times 440 - ($ - $$) db 0
