// The factory of the displays.
#include "d3ddisplay.h"
#include "gdidisplay.h"
#include "idisplay.h"
#include "jdiag.h"

// Picks the display class for the requested video mode. A Direct3D display is kept only if it
// reports Direct3D as created; otherwise it is deleted and a GDI display takes its place. In that
// case videoMode, passed by reference, is rewritten to VM_GDI, so the caller must read it again to
// learn which kind of display it holds.
IDisplay* IDisplay::create(ZTRenderer::INotificationRecipient* recipient, HWND window, double playRate, double zoomLeft,
                           double zoomTop, double zoomRight, double zoomBottom, COLORREF backgroundColor,
                           int aspectRatio, int deinterlacingMode, int& videoMode, int pixelShaderVersion,
                           int gdiMode) {
    ZT_ASSERT_TEXT(videoMode == VM_DIRECTX || videoMode == VM_GDI,
                   "eVideoMode == ZTDISP_VM_DIRECTX || eVideoMode == ZTDISP_VM_GDI");
    if (videoMode == VM_DIRECTX) {
        auto* d3d = new Direct3DDisplay(recipient, window, playRate, zoomLeft, zoomTop, zoomRight, zoomBottom,
                                        backgroundColor, aspectRatio, deinterlacingMode, pixelShaderVersion);
        if (d3d->isDirect3DCreated()) return d3d;
        // Without Direct3D 9: a GDI display.
        delete d3d;
        // Tells the caller about the change of mode.
        videoMode = VM_GDI;
    }
    return new GDIDisplay(recipient, window, playRate, zoomLeft, zoomTop, zoomRight, zoomBottom, backgroundColor,
                          aspectRatio, deinterlacingMode, gdiMode);
}
