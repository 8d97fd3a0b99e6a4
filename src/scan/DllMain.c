/* Part of the DLL only: a host that links the static library may have an entry point of its own. */
#include "Base/Win32.h"

/* Nothing runs under the loader lock: every long-lived object is created on first use. */
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module, (void)reason, (void)reserved;
    return TRUE;
}
