#pragma once

// Resource ids of the control's DLL; the registry's ToolboxBitmap32 names the toolbox picture.
#define FERRYMARK_TOOLBOX_BITMAP 1
#define FERRYMARK_BUTTON_BITMAP 2
