; What the volume boot programs share: reading a sector of the volume, writing a text, and giving up.
; The includer defines `drive` (the byte where the boot drive is kept), `hiddenSectors` (the dword of
; the boot sector that holds the volume's first sector on the disk), `textDiskError` and
; `textRestart`.

kLoaderSegment equ 0x2000       ; where the loader is started, at 2000:0000
kLoaderEnd     equ 0x9F00       ; the segment where conventional memory may stop being free

; Reads sector EAX of the volume to ES:BX. A failed read gives up with the disk error text.
readSector:
    pushad
    add eax, [hiddenSectors]
    push dword 0
    push eax
    push es
    push bx
    push word 1
    push word 16
    mov bp, sp
    mov si, sp
    mov ah, 0x42
    mov dl, [drive]
    int 0x13
    lea sp, [bp + 16]           ; leaves the carry of the read as it is
    popad
    jc diskError
    ret

%include "Console.asm"

diskError:
    mov si, textDiskError
; Shows the text at SI, then waits for a key and has the BIOS try the next boot device.
fail:
    call print
    mov si, textRestart
    call print
    xor ax, ax
    int 0x16
    int 0x19

; Starts the loader with the boot drive in DL.
startLoader:
    mov dl, [drive]
    jmp kLoaderSegment:0
