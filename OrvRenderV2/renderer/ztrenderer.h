// The renderer's public face inside the module. This far it holds the
// callback interface through which a renderer's components report to its
// owner; the facade's operations join it with the renderer core.
#pragma once

class FrameDescriptor;

class ZTRenderer {
public:
    // Called on the thread that detects the condition (a decoding thread,
    // the display thread); an implementation must return at once (post).
    class INotificationRecipient {
    public:
        // The display reached its draw-error limit, or the video manager
        // found no common colour format or no frame.
        virtual void onDisplayError() = 0;
        // After an OSD change while no frame was shown, and after a device
        // reset.
        virtual void onRedrawNeeded() = 0;
        // Once per display-thread run, after the first frame shown.
        virtual void onVideoStarted(bool started) = 0;
        // For every frame shown; the descriptor lives for the call only.
        virtual void onFrameDisplayed(const FrameDescriptor* descriptor) = 0;
        // streamType 1 video, 2 audio.
        virtual void onDecoderNotFound(int streamType) = 0;
        // A following display's synchronisation state changed; difference in ms.
        virtual void onSynchronisationChanged(bool synchronised, int differenceMs) = 0;
    };
};
