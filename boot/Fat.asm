; The boot code of a FAT volume: it loads NTLDR from the root directory at 2000:0000 and starts it
; with the boot drive in DL.
;
; Assembled as it is, it is the code area of a FAT12 or FAT16 boot sector (bytes 62 to 509). With
; FAT32 defined it is the code area of a FAT32 boot sector (bytes 90 to 509), then that sector's
; signature, then the second boot-code sector (bytes 0 to 509 of reserved sector 12), which the first
; loads at 0000:7E00 so that the two run as one program. Sectors are 512 bytes; the disk is read with
; the BIOS's LBA calls.

bits 16
cpu 386
%include "Start.asm"

; The parameter block of the boot sector, where the BIOS loaded it.
kBoot           equ 0x7C00
sectorsPerCluster equ kBoot + 13
reservedSectors equ kBoot + 14
fatCount        equ kBoot + 16
rootEntries     equ kBoot + 17
fatSize16       equ kBoot + 22
hiddenSectors   equ kBoot + 28
%ifdef FAT32
fatSize32       equ kBoot + 36
extendedFlags   equ kBoot + 40      ; bit 7: only one FAT is in use, the one in bits 0 to 3
rootCluster     equ kBoot + 44
drive           equ kBoot + 64
kSecondSector   equ 12
%else
drive           equ kBoot + 36
fatType         equ kBoot + 58      ; '2' of "FAT12   ", which the formatter writes for few clusters
%endif

kEntrySize      equ 32
kEntryAttribute equ 11
kEntryClusterHigh equ 20
kEntryCluster   equ 26
kNotAFile       equ 0x18            ; the volume-label and directory attributes
%ifdef FAT32
kLastCluster    equ 0x0FFFFFF8      ; this entry and those above end a chain
%else
kLastCluster    equ 0xFFF8          ; FAT12's ends are raised to these
%endif

; Working memory: buffers above the code, values below the stack.
dirBuffer       equ 0x8000
fatBuffer       equ 0x8200          ; two sectors: a FAT12 entry may straddle them
absolute 0x0500
%ifdef FAT32
fatStart:       resd 1              ; the sector of the FAT in use
%endif
dataStart:      resd 1              ; the sector of cluster 2
%ifdef FAT32
fatCached:      resd 1              ; the sector in fatBuffer
%endif

; EAX := the first sector of cluster ECX of a chain, DX := its sectors; to the label given when ECX
; ends the chain.
%macro clusterSectors 1
    cmp ecx, 2
    jb diskError                    ; a free or reserved entry inside a chain
    cmp ecx, kLastCluster
    jae %1
    lea eax, [ecx - 2]
    movzx edx, byte [sectorsPerCluster]
    mul edx
    add eax, [dataStart]
    movzx dx, byte [sectorsPerCluster]
%endmacro

section .text
%ifdef FAT32
org kBoot + 90
%else
org kBoot + 62
%endif

start:
    setUp
    mov [drive], dl
%ifdef FAT32
    mov eax, kSecondSector
    mov bx, second
    call readSector
    jmp second
%else
    mov al, [fatCount]              ; AH is still 0 from the set-up
    mul word [fatSize16]
    add ax, [reservedSectors]
    movzx eax, ax                   ; EAX: the root directory's first sector
    mov cx, [rootEntries]
    add cx, 15
    shr cx, 4                       ; CX: its sectors
    lea edx, [eax + ecx]
    mov [dataStart], edx
.nextSector:
    mov bx, dirBuffer
    call readSector
    call findLoader
    inc eax
    loop .nextSector
    jmp notFound
%endif

%include "Common.asm"

; Looks for NTLDR among the 16 entries at dirBuffer, and loads it when they hold it.
findLoader:
    mov di, dirBuffer
.entry:
    cmp byte [di], 0
    je notFound                     ; the directory ends here
    pusha
    mov si, loaderName
    mov cx, 11
    repe cmpsb
    popa
    je load
    add di, kEntrySize
    cmp di, dirBuffer + 512
    jb .entry
    ret

notFound:
    mov si, textMissing
    jmp fail

; Loads the file of the entry at DI, cluster by cluster, and starts it.
load:
    mov si, textNotSystem
    test byte [di + kEntryAttribute], kNotAFile
    jnz fail
%ifdef FAT32
    mov cx, [di + kEntryClusterHigh]
    shl ecx, 16
    mov cx, [di + kEntryCluster]
%else
    movzx ecx, word [di + kEntryCluster]
%endif
    mov ax, kLoaderSegment
    mov es, ax
.cluster:
    clusterSectors startLoader
.sector:
    xor bx, bx
    call readSector
    mov bx, es
    add bx, 512 / 16
    mov es, bx
    cmp bx, kLoaderEnd
    jae startLoader                 ; what fits is loaded; the loader fetches the rest itself
    inc eax
    dec dx
    jnz .sector
    call nextCluster
    jmp .cluster

; ECX := the FAT entry of cluster ECX. Keeps ES.
nextCluster:
    push es
    push ds
    pop es
    mov eax, ecx
%ifdef FAT32
    shl eax, 2
%else
    cmp byte [fatType], '2'
    jne .fat16
    shr eax, 1
    add eax, ecx                    ; a FAT12 entry is a byte and a half
    jmp .offset
.fat16:
    add eax, eax
.offset:
%endif
    mov edx, eax
    and edx, 511
    shr eax, 9
%ifdef FAT32
    add eax, [fatStart]
    cmp eax, [fatCached]
    je .cached
    mov [fatCached], eax
    mov bx, fatBuffer
    call readSector
.cached:
    mov bx, dx
    mov ecx, [fatBuffer + bx]
    and ecx, 0x0FFFFFFF
%else
    add ax, [reservedSectors]
    mov bx, fatBuffer
    call readSector
    inc eax
    add bx, 512
    call readSector
    mov bx, dx
    mov ax, [fatBuffer + bx]
    cmp byte [fatType], '2'
    jne .entry
    test cl, 1
    jz .even
    shr ax, 4
.even:
    and ah, 0x0F
    cmp ax, 0x0FF8
    jb .entry
    or ah, 0xF0
.entry:
    movzx ecx, ax
%endif
    pop es
    ret

loaderName:     db "NTLDR      "
textNotSystem:  db "Remove disks or other media.", 13, 10, 0
textDiskError:  db "Disk error", 13, 10, 0
textRestart:    db "Press any key to restart", 13, 10, 0
%ifdef FAT32
textMissing:    db "NTLDR is missing", 13, 10, 0
%else
textMissing     equ textNotSystem
%endif

%ifdef FAT32
%if $ - $$ > 420
%error "the FAT32 boot sector's code is larger than its area"
%endif
    times 420 - ($ - $$) db 0
    dw 0xAA55

; The second boot-code sector, at 0000:7E00.
second:
    movzx eax, word [reservedSectors]
    mov ebx, eax
    mov cx, [extendedFlags]
    test cl, 0x80
    jz .firstFat
    and ecx, 0x0F
    imul ecx, [fatSize32]
    add ebx, ecx
.firstFat:
    mov [fatStart], ebx
    movzx ecx, byte [fatCount]
    imul ecx, [fatSize32]
    add eax, ecx
    mov [dataStart], eax
    mov dword [fatCached], 0        ; sector 0 is the boot sector, never a FAT sector
    mov ecx, [rootCluster]

; The root directory is a chain of clusters, like a file.
.cluster:
    clusterSectors notFound
.sector:
    mov bx, dirBuffer
    call readSector
    pushad
    call findLoader
    popad
    inc eax
    dec dx
    jnz .sector
    call nextCluster
    jmp .cluster

%if $ - second > 510
%error "the second boot-code sector is full"
%endif
    times 510 - ($ - second) db 0
    dw 0xAA55
%else
%if $ - $$ > 448
%error "the FAT12 and FAT16 boot code is larger than its area"
%endif
    times 448 - ($ - $$) db 0
%endif
