; How every boot program here begins: the BIOS has loaded it at 0000:7C00 and left the segments and
; the stack undefined. The stack goes below the program, and the data segments to 0.
%macro setUp 0
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    sti
    cld
%endmacro
