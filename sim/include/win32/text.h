// Conversion between the ANSI code page and UTF-16.
#pragma once

#include "types.h"

constexpr UINT CP_ACP = 0;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_COMPOSITE = 0x2;

// The machine's ANSI code page is 1252. Counts of -1 take the text up to and with its NUL; an output
// size of 0 asks for the size needed. A character that the code page lacks becomes '?'.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int bytes, WCHAR* out, int characters);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* text, int characters, char* out, int bytes,
                        const char* defaultChar, BOOL* usedDefaultChar);
