// x86 programs of our own, assembled with nasm, and disk images booted by an emulated PC (QEMU under
// software emulation, without network).
#pragma once

#include <string>
#include <vector>

#include "Base/Bytes.h"

namespace lostpart::test {

// The flat binary that nasm makes of a source of the project (a path from its top folder).
Bytes Assemble(const std::string& source, const std::vector<std::string>& options = {});

struct BootResult {
    std::string console;  // what the machine wrote at its console, the BIOS's own lines included
    std::string debug;    // what it wrote to the debug port, 0xE9
};

// Boots a PC from the image, as its first hard disk, until a program ends the machine through the
// exit port 0xF4, or the console shows `stopAt` (when not empty). When the console shows `keyAfter`
// (when not empty), `key` is typed once. Throws after a minute.
BootResult BootFromDisk(const std::string& image, const std::string& stopAt, const std::string& keyAfter = "",
                        char key = 0);

}  // namespace lostpart::test
