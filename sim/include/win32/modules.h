// Modules, the Windows folder and the file system's names.
#pragma once

#include "types.h"

using FARPROC = intptr_t (*)();

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;

HMODULE LoadLibraryW(const WCHAR* name);
HMODULE GetModuleHandleW(const WCHAR* name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, const char* name);
DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size);
UINT GetSystemWindowsDirectoryW(WCHAR* path, UINT size);
DWORD GetFileAttributesW(const WCHAR* path);
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security);

BOOL SetVolumeMountPointW(const WCHAR* mountPoint, const WCHAR* volumeName);
BOOL DeleteVolumeMountPointW(const WCHAR* mountPoint);
BOOL GetVolumeNameForVolumeMountPointW(const WCHAR* mountPoint, WCHAR* volumeName, DWORD size);

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_ALWAYS = 4;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
HANDLE GetStdHandle(DWORD which);
