; The boot code of an NTFS volume: it finds the loader in the root directory, loads it at 2000:0000
; and starts it with the boot drive in DL. The loader is NTLDR, or BOOTMGR when BOOTMGR is defined.
;
; The output is bytes 0x54 to the end of the first 16 sectors of $Boot: the first sector's code area
; and signature, then the 15 sectors that the first loads at 0000:7E00, where they continue it. It
; follows the runs of $MFT and of the loader, and the root index's blocks down to the loader's name.
; Sectors are 512 bytes; the disk is read with the BIOS's LBA calls. Cluster and record numbers are
; taken in 32 bits, which covers volumes up to 2 TiB.

bits 16
cpu 386
%include "Start.asm"

; The parameter block of the boot sector, where the BIOS loaded it.
kBoot           equ 0x7C00
sectorsPerClusterField equ kBoot + 0x0D  ; above 0x80: the power of two 256 minus the value
hiddenSectors   equ kBoot + 0x1C
drive           equ kBoot + 0x24
mftCluster      equ kBoot + 0x30
clustersPerRecord equ kBoot + 0x40       ; negative: a record of 2 to the power of minus the value
clustersPerIndex equ kBoot + 0x44        ; the same for an index block

%ifdef BOOTMGR
%define LOADER_NAME "BOOTMGR"
%else
%define LOADER_NAME "NTLDR"
%endif

kRestSectors    equ 15
kMaxSectors     equ (kLoaderEnd - kLoaderSegment) * 16 / 512

; File records
kRecordRoot     equ 5
kRecordFlags    equ 0x16                ; bit 1: a directory
kFirstAttribute equ 0x14
kAttributeLength equ 4
kNonResident    equ 8
kNameLength     equ 9
kValueLength    equ 0x10                ; resident
kValueOffset    equ 0x14                ; resident
kRunsOffset     equ 0x20                ; non-resident
kDataSize       equ 0x30                ; non-resident
kTypeData       equ 0x80
kTypeIndexRoot  equ 0x90
kTypeIndexAllocation equ 0xA0
kIndexNameLength equ 4                  ; "$I30"

; Index entries, and the node header that leads them
kNodeHeaderInRoot equ 0x10              ; after the index root's value header
kNodeHeaderInBlock equ 0x18
kEntryLength    equ 8
kEntryFlags     equ 0x0C                ; bit 0: a child node's VCN ends the entry; bit 1: the last entry
kEntryKeyNameLength equ 0x10 + 0x40
kEntryKeyName   equ 0x10 + 0x42

; Working memory: buffers above the code, values below the stack.
recordBuffer    equ 0xA000
indexBuffer     equ 0xB000
mftRuns         equ 0xC000
indexRuns       equ 0xD000
fileRuns        equ 0xE000
absolute 0x0500
spc:            resd 1                  ; sectors per cluster
recordSectors:  resd 1
indexSectors:   resd 1
indexVcnSectors: resd 1                 ; a child's VCN counts clusters, or sectors when blocks are smaller

section .text
org kBoot + 0x54

start:
    setUp
    mov [drive], dl
    mov eax, 1
    mov bx, rest
    mov cx, kRestSectors
.rest:
    call readSector
    inc eax
    add bx, 512
    loop .rest
    jmp rest

%include "Common.asm"

textDiskError:  db "Disk error", 13, 10, 0
textMissing:    db LOADER_NAME, " is missing", 13, 10, 0
textRestart:    db "Press any key to restart", 13, 10, 0

%if $ - $$ > 0x1FE - 0x54
%error "the first sector's code is larger than its area"
%endif
    times 0x1FE - 0x54 - ($ - $$) db 0
    dw 0xAA55

; The rest of $Boot's first 16 sectors, at 0000:7E00.
rest:
    movzx eax, byte [sectorsPerClusterField]
    cmp al, 0x80
    jbe .spc
    mov cl, al
    neg cl
    mov eax, 1
    shl eax, cl
.spc:
    mov [spc], eax
    mov al, [clustersPerRecord]
    call unitSectors
    mov [recordSectors], eax
    mov al, [clustersPerIndex]
    call unitSectors
    mov [indexSectors], eax
    mov edx, [spc]
    cmp eax, edx
    jae .vcn
    mov edx, 1
.vcn:
    mov [indexVcnSectors], edx

    ; Record 0 is read through a run that stands for all of $MFT from its first cluster; its $DATA
    ; then gives the real runs.
    mov dword [mftRuns], -1
    mov eax, [mftCluster]
    mov [mftRuns + 4], eax
    xor eax, eax
    call readRecord
    mov eax, kTypeData
    xor cl, cl
    call findAttribute
    jc diskError
    mov bp, mftRuns
    call decodeRuns

    ; The root directory: its index root, and the runs of its index blocks when it has them.
    mov eax, kRecordRoot
    call readRecord
    mov dword [indexRuns], 0
    mov eax, kTypeIndexAllocation
    mov cl, kIndexNameLength
    call findAttribute
    jc .noBlocks
    mov bp, indexRuns
    call decodeRuns
.noBlocks:
    mov eax, kTypeIndexRoot
    mov cl, kIndexNameLength
    call findAttribute
    jc notFound
    add si, [si + kValueOffset]
    add si, kNodeHeaderInRoot

; SI points to a node header: the entries are sorted, so the name is in this node, or under the
; first entry that sorts after it.
searchNode:
    mov di, si
    add di, [si]
.entry:
    test byte [di + kEntryFlags], 2
    jnz .child
    call compareName
    je found
    jb .child
    add di, [di + kEntryLength]
    jmp .entry
.child:
    test byte [di + kEntryFlags], 1
    jz notFound
    add di, [di + kEntryLength]
    mov eax, [di - 8]
    imul eax, [indexVcnSectors]
    mov bp, indexRuns
    mov cx, [indexSectors]
    mov bx, indexBuffer
    call readStream
    mov di, indexBuffer
    mov cx, [indexSectors]
    mov edx, 'INDX'
    call fixup
    lea si, [di + kNodeHeaderInBlock]
    jmp searchNode

notFound:
    mov si, textMissing
    jmp fail

; DI points to the loader's entry.
found:
    mov eax, [di]
    call readRecord
    test byte [di + kRecordFlags], 2
    jnz notFound
    mov eax, kTypeData
    xor cl, cl
    call findAttribute
    jc notFound
    mov ax, kLoaderSegment
    cmp byte [si + kNonResident], 0
    jne .nonResident
    mov cx, [si + kValueLength]
    add si, [si + kValueOffset]
    mov es, ax
    xor di, di
    rep movsb
    jmp startLoader
.nonResident:
    push ax
    mov ecx, [si + kDataSize]
    add ecx, 511
    shr ecx, 9
    cmp ecx, kMaxSectors
    jbe .fits
    mov cx, kMaxSectors                 ; what fits is loaded; the loader fetches the rest itself
.fits:
    mov bp, fileRuns
    push cx
    call decodeRuns
    pop cx
    pop es
    mov bp, fileRuns
    xor eax, eax
    xor bx, bx
    jcxz .loaded
    call readStream
.loaded:
    jmp startLoader

; EAX := the sectors of a record or an index block, from the signed byte of the count in AL.
unitSectors:
    movsx eax, al
    test eax, eax
    jle .bytes
    imul eax, [spc]
    ret
.bytes:
    neg eax
    lea cx, [eax - 9]
    mov eax, 1
    shl eax, cl
    ret

; Reads file record EAX to recordBuffer, which DI then points to, its update sequence applied.
readRecord:
    imul eax, [recordSectors]
    mov bp, mftRuns
    mov cx, [recordSectors]
    mov bx, recordBuffer
    call readStream
    mov di, recordBuffer
    mov cx, [recordSectors]
    mov edx, 'FILE'
    ; falls through

; Checks that the CX-sector record at DI begins with the magic in EDX, and puts back the last word of
; each sector from the update sequence after checking that it holds the sequence number.
fixup:
    cmp [di], edx
    jne diskError
    push di
    mov si, di
    add si, [di + 4]
    lodsw
.sector:
    add di, 510
    cmp [di], ax
    jne diskError                       ; a torn write
    movsw
    loop .sector
    pop di
    ret

; SI := the attribute of type EAX, with a name of CL characters, in the record at DI. Carry when the
; record has none.
findAttribute:
    mov si, di
    add si, [di + kFirstAttribute]
.next:
    cmp [si], eax
    je .type
    cmp dword [si], -1
    je .none
.skip:
    mov dx, [si + kAttributeLength]
    test dx, dx
    jz .none
    add si, dx
    jmp .next
.type:
    cmp [si + kNameLength], cl
    jne .skip
    clc
    ret
.none:
    stc
    ret

; Keeps the runs of the non-resident attribute at SI in the table at BP, as pairs of a cluster count
; and a first cluster, ended by a count of 0. A sparse run's first cluster is -1.
decodeRuns:
    push di
    add si, [si + kRunsOffset]
    xor edx, edx
.next:
    lodsb
    mov cl, al
    and cl, 0x0F
    jz .end
    push ax
    xor ch, ch
    call readNumber
    mov [bp], eax
    pop ax
    mov cl, al
    shr cl, 4
    mov ch, 1
    or eax, -1
    test cl, cl
    jz .store
    call readNumber
    add edx, eax                        ; each run's position is relative to the one before
    mov eax, edx
.store:
    mov [bp + 4], eax
    add bp, 8
    jmp .next
.end:
    mov dword [bp], 0
    pop di
    ret

; EAX := the CL-byte little-endian number at SI, sign-extended when CH is not 0; SI moves past it.
; Of a longer number, the low 32 bits.
readNumber:
    xor eax, eax
    movzx bx, cl
    mov di, si
    add si, bx
    test bx, bx
    jz .done
    mov al, [si - 1]
    test ch, ch
    jz .next
    movsx eax, al
.next:
    dec bx
    jz .done
    shl eax, 8
    mov al, [bx + di - 1]
    jmp .next
.done:
    ret

; EAX := the cluster that holds cluster EAX of the stream whose runs are at BP. Carry when no run
; holds it or the run is sparse. Keeps EDX.
mapVcn:
    mov ecx, [bp]
    jecxz .none
    cmp eax, ecx
    jb .here
    sub eax, ecx
    add bp, 8
    jmp mapVcn
.here:
    cmp dword [bp + 4], -1
    je .none
    add eax, [bp + 4]
    clc
    ret
.none:
    stc
    ret

; Reads CX sectors of the stream whose runs are at BP, from its sector EAX on, to ES:BX, which then
; points past them.
readStream:
    push eax
    push cx
    push bp
    xor edx, edx
    div dword [spc]
    call mapVcn
    jc diskError
    imul eax, [spc]
    add eax, edx
    call readSector
    pop bp
    pop cx
    pop eax
    inc eax
    add bx, 512
    jnc .same
    mov dx, es
    add dh, 0x10
    mov es, dx
.same:
    loop readStream
    ret

; Compares the loader's name with the file name of the entry at DI, as the index sorts them: by
; their characters made upper case, then by length. Flags as of the loader's name minus the other.
compareName:
    pusha
    movzx cx, byte [di + kEntryKeyNameLength]
    lea si, [di + kEntryKeyName]
    mov bx, loaderName
    mov dl, loaderNameLength
.next:
    jcxz .nameEnded
    test dl, dl
    jz .loaderEnded
    lodsw
    cmp ax, 'a'
    jb .upper
    cmp ax, 'z'
    ja .upper
    sub ax, 'a' - 'A'
.upper:
    movzx bp, byte [bx]
    cmp bp, ax
    jne .done
    inc bx
    dec dl
    dec cx
    jmp .next
.nameEnded:
    cmp dl, 0
    jmp .done
.loaderEnded:
    cmp dl, 1
.done:
    popa
    ret

loaderName:     db LOADER_NAME
loaderNameLength equ $ - loaderName

%if $ - rest > kRestSectors * 512
%error "the boot code does not fit in $Boot's first 16 sectors"
%endif
