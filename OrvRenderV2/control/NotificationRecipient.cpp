/*
 * Turns display errors, redraw requests and missing decoders into messages queued for the window,
 * returning to the reporting thread without waiting for them to be handled.
 */
#include "NotificationRecipient.h"

void CNotificationRecipient::onDisplayError() { PostMessageA(m_hWindow, WM_ORV_RENDERER_DISPLAY_ERROR, 0, 0); }

void CNotificationRecipient::onRedrawNeeded() { PostMessageA(m_hWindow, WM_ORV_RENDERER_REDRAW_NEEDED, 0, 0); }

void CNotificationRecipient::onVideoStarted(bool) {}

void CNotificationRecipient::onFrameDisplayed(const FrameDescriptor*) {}

void CNotificationRecipient::onDecoderNotFound(int) {
    PostMessageA(m_hWindow, WM_ORV_RENDERER_DECODER_NOT_FOUND, 0, 0);
}

void CNotificationRecipient::onSynchronisationChanged(bool, int) {}
