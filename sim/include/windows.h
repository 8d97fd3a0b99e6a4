// The part of the Windows API that the library uses, declared for the simulated machine.
#pragma once

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/more_errors.h"
#include "win32/processes.h"
#include "win32/registry.h"
#include "win32/security.h"
#include "win32/system.h"
#include "win32/text.h"
#include "win32/types.h"
