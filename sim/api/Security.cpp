// The calls of win32/security.h.
#include "sim/Machine.h"

using sim::Finish;
using sim::Machine;

namespace {

class TokenObject : public sim::Object {};

}  // namespace

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(-1); }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    if (process != GetCurrentProcess()) return Finish(ERROR_INVALID_HANDLE);
    *token = Machine::Get().handles.Open(std::make_shared<TokenObject>(), access);
    return TRUE;
}

// As on Windows, a privilege that the token does not hold is no failure of the call: it succeeds
// with ERROR_NOT_ALL_ASSIGNED.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* privileges, DWORD,
                           TOKEN_PRIVILEGES*, DWORD*) {
    Machine& machine = Machine::Get();
    if (!machine.handles.Find<TokenObject>(token, TOKEN_ADJUST_PRIVILEGES)) return FALSE;
    if (disableAll || !privileges) return Finish(ERROR_INVALID_PARAMETER);
    bool allAssigned = true;
    for (DWORD index = 0; index < privileges->PrivilegeCount; ++index) {
        const LUID_AND_ATTRIBUTES& privilege = (&privileges->Privileges[0])[index];
        if (!machine.nt.heldPrivileges.contains(privilege.Luid.LowPart) || privilege.Luid.HighPart != 0) {
            allAssigned = false;
        } else if (privilege.Attributes & SE_PRIVILEGE_ENABLED) {
            machine.nt.enabledPrivileges.insert(privilege.Luid.LowPart);
        } else {
            machine.nt.enabledPrivileges.erase(privilege.Luid.LowPart);
        }
    }
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
