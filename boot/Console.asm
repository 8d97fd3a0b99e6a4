; Writing at the console, through the BIOS.

; Writes the text at SI, up to its 0 byte, at the console.
print:
    pusha
.next:
    lodsb
    test al, al
    jz .done
    mov ah, 0x0E
    mov bx, 7
    int 0x10
    jmp .next
.done:
    popa
    ret
