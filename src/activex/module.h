#pragma once

#include <windows.h>

#include <string>

// The DLL itself: its handle and file, and the counts that tell COM whether it may be unloaded.
namespace ferrymark::activex {

HMODULE Module();
// The DLL's full path.
std::wstring ModulePath();

// Every control object and every lock of the class factory keeps the DLL loaded.
void ObjectCreated();
void ObjectDestroyed();
bool ModuleInUse();

}  // namespace ferrymark::activex
