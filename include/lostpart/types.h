// The two platform types in the C++ interfaces, declared so that <windows.h> may come before, after
// or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

// A UTF-16 code unit.
#ifdef _WIN32
using WCHAR = wchar_t;
#else
using WCHAR = char16_t;
#endif

using HANDLE = void*;
