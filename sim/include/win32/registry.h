// The registry.
#pragma once

#include "types.h"

using HKEY = struct HKeyTag*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002)))

constexpr DWORD REG_SZ = 1;
constexpr REGSAM KEY_QUERY_VALUE = 1;
constexpr REGSAM KEY_WOW64_64KEY = 0x100;
constexpr REGSAM KEY_READ = 0x20019;

LSTATUS RegOpenKeyA(HKEY key, const char* subKey, HKEY* result);
LSTATUS RegOpenKeyW(HKEY key, const WCHAR* subKey, HKEY* result);
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegLoadKeyW(HKEY key, const WCHAR* subKey, const WCHAR* file);
LSTATUS RegUnLoadKeyW(HKEY key, const WCHAR* subKey);
