#pragma once

#include <oleidl.h>

// What the control registers: its class as a control, its ProgIDs and its type library.
namespace ferrymark::activex {

inline constexpr const wchar_t* kProgId = L"Ferrymark.Control";
inline constexpr const wchar_t* kVersionedProgId = L"Ferrymark.Control.1";
inline constexpr const wchar_t* kClassName = L"Ferrymark Control";

// What the control tells containers before it is loaded (registered) and when asked
// (IOleObject::GetMiscStatus): it activates in place when shown, wants its client site before it
// loads, and is drawn by its own window.
inline constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                     OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                     OLEMISC_SETCLIENTSITEFIRST;

}  // namespace ferrymark::activex
