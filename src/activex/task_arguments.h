#pragma once

#include <oaidl.h>

#include "ferrymark/control/ferrymark.h"
#include "ferrymark/platform/locale.h"
#include "ferrymark_h.h"

namespace ferrymark::activex {

// UpdateTask as a host calls it: the client's own task item and appointment, the host's array of
// task-string fields by reference and the host's sTask record by reference. The replacements the
// routine makes in the fields and what it filled in the record reach the host's array and record
// even when the routine fails part way. The array must be one-dimensional texts numbered from 0,
// as a split task string is.
void CallUpdateTask(control::Ferrymark& control, const Locale& locale, IDispatch** Appt,
                    IDispatch** Tsk, SAFEARRAY** TaskPieces, LONG It, ::sTask* Entry);

// UpdateTask by name: the system's dispatch through the type library cannot pass a record by
// reference, so the arguments are taken here (objects, the array and the record by reference or
// by value, the position as any number) and the call's failure becomes DISP_E_EXCEPTION with its
// description.
HRESULT InvokeUpdateTask(_Ferrymark& control, const DISPPARAMS& parameters, EXCEPINFO* exception,
                         UINT* argumentError);

}  // namespace ferrymark::activex
