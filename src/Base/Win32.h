// The one place where the library meets the platform's headers: the real ones on Windows, those of
// sim/include elsewhere.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
// After it: the C runtime's threads.
#include <process.h>
#include <winioctl.h>
#include <winternl.h>
