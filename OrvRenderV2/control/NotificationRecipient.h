// What a renderer reports to the display control: CNotificationRecipient
// posts the three reports the control acts on to the window it was made
// for (the video window), so that they are handled on the window's thread,
// whichever thread detected them; the other three are ignored.
#pragma once

#include "platform/win_window.h"
#include "ztrenderer.h"

// The messages, each with wParam and lParam 0.
inline constexpr UINT WM_ORV_RENDERER_DISPLAY_ERROR = WM_APP + 9;       // 0x8009
inline constexpr UINT WM_ORV_RENDERER_REDRAW_NEEDED = WM_APP + 10;      // 0x800A
inline constexpr UINT WM_ORV_RENDERER_DECODER_NOT_FOUND = WM_APP + 11;  // 0x800B

class CNotificationRecipient : public ZTRenderer::INotificationRecipient {
public:
    explicit CNotificationRecipient(HWND window) : m_hWindow(window) {}
    virtual ~CNotificationRecipient() = default;
    CNotificationRecipient(const CNotificationRecipient&) = delete;
    CNotificationRecipient& operator=(const CNotificationRecipient&) = delete;

    void onDisplayError() override;
    void onRedrawNeeded() override;
    void onVideoStarted(bool started) override;
    void onFrameDisplayed(const FrameDescriptor* descriptor) override;
    // The stream type is not passed on.
    void onDecoderNotFound(int streamType) override;
    void onSynchronisationChanged(bool synchronised, int differenceMs) override;

    HWND window() const { return m_hWindow; }

private:
    HWND m_hWindow;
};
