// The settings of a renderer's display, as the renderer core, the machine
// inventory and the displays name them.
#pragma once

// Which display draws: Direct3D 9, or GDI (also the fallback when Direct3D
// is not usable).
enum VideoMode : int { VM_DIRECTX = 0, VM_GDI = 1 };

// How the GDI display stretches: COLORONCOLOR (nearest) or HALFTONE.
enum GdiMode : int { GM_FAST = 0, GM_SLOW = 1 };

enum PixelShaderVersion : int { PSV_DISABLED = 0, PSV_2_0 = 1, PSV_3_0 = 2 };

// Where the picture lands in the window; fixed for the life of a display.
enum AspectRatioMode : int {
    AR_STRETCH = 0,       // the whole window
    AR_PAN_AND_SCAN = 1,  // the whole window, the picture cropped to its shape
    AR_LETTERBOX = 2,     // the whole picture, bands where it does not reach
    AR_NORESIZE = 3,      // native size, centred, cropped when the window is smaller
};

enum DeinterlacingMode : int {
    DEM_WEAVE_OR_HYBRID = 0,
    DEM_BOB_OR_HYBRID = 1,
    DEM_TOP_FIELDS_ONLY = 2,
    DEM_BOTTOM_FIELDS_ONLY = 3,
};

// The picture size the video manager decodes when it does not follow the
// window: full, CIF, QCIF, QQCIF, QQQCIF.
enum DecoderSize : int { DS_FULL = 0, DS_CIF = 1, DS_QCIF = 2, DS_QQCIF = 3, DS_QQQCIF = 4 };
