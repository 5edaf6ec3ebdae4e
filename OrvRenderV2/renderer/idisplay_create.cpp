// The factory of the displays.
#include "gdidisplay.h"
#include "idisplay.h"
#include "jdiag.h"

IDisplay* IDisplay::create(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
                           double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor,
                           int aspectRatio, int deinterlacingMode, int& videoMode, int pixelShaderVersion,
                           int gdiMode) {
    ZT_ASSERT_TEXT(videoMode == VM_DIRECTX || videoMode == VM_GDI,
                   "eVideoMode == ZTDISP_VM_DIRECTX || eVideoMode == ZTDISP_VM_GDI");
    (void)pixelShaderVersion;
    // No Direct3D display is built into this module yet: VM_DIRECTX takes
    // the fallback of a display without Direct3D 9, a GDI display.
    if (videoMode == VM_DIRECTX) videoMode = VM_GDI;
    return new GDIDisplay(recipient, window, playRate, zoomLeft, zoomTop, zoomRight, zoomBottom, backgroundColor,
                          aspectRatio, deinterlacingMode, gdiMode);
}
