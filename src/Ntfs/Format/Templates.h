// The volume-independent contents of a new volume's system files, built from their definitions.
#pragma once

#include "Base/Bytes.h"

namespace lostpart {

// The 16 entries of $AttrDef, the last one empty: 2560 bytes.
Bytes AttrDefTable();

// The root directory's self-relative security descriptor: 232 bytes.
Bytes RootSecurityDescriptor();

// The descriptor of the system files that carry their own: administrators and the system only.
Bytes SystemSecurityDescriptor();

// The $SDS stream of $Secure: its descriptors, and their mirror 256 KiB on (0x400FC bytes).
Bytes SecureDescriptorStream();

// The entries of $Secure's two indexes for the descriptors of the stream, before their closing entry.
Bytes SecureHashEntries();  // $SDH, by hash and identifier
Bytes SecureIdEntries();    // $SII, by identifier

// The 65536-entry table that maps each UTF-16 unit to its uppercase unit.
Bytes UpCaseTable();

// The first 8192 bytes of $Boot for the Windows version the volume is made on: the fields that
// depend on the volume are the caller's.
enum class BootTemplate { kNtldr, kBootmgr, kBootmgr10 };
Bytes BootSectorTemplate(BootTemplate which);

}  // namespace lostpart
