// Small operations on the launcher's own process: the single-instance mutex,
// the elevation query, its own path and its arguments re-quoted for another
// program. Main thread only.
#pragma once

#include <windows.h>

#include <string>

// Takes the per-login mutex "KorvaneLauncherMutex" (owned from here on).
// False when another launcher holds it: the name exists already, or access
// to it is denied, which is what an unelevated start gets from the mutex of
// an elevated launcher. A mutex that cannot be created for another reason
// lets the launcher run without one. The launcher always uses CreateMutexW;
// tests put in stand-ins for answers Wine cannot give.
bool AcquireSingleInstance(decltype(&::CreateMutexW) createMutex = &::CreateMutexW);

// Releases and closes the mutex if this process holds it; any number of calls.
// Must run on the thread that acquired it.
void ReleaseSingleInstance();

// True only when the process token says the process runs elevated.
bool IsProcessElevated();

// Full path of the running executable, however long; empty when the system
// cannot give it.
std::wstring GetModulePath();

// The process's arguments without the program name, each quoted so that
// CommandLineToArgvW gives it back (an empty one too), joined by one blank;
// empty when there are none.
std::wstring BuildForwardedArguments();
