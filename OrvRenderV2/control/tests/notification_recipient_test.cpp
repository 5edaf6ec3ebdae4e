// The renderer's notification recipient: what each report posts to the
// window, from whichever thread reports it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "NotificationRecipient.h"
#include "frame_descriptor.h"

namespace {

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The messages waiting in this thread's queue for the window.
std::vector<Posted> takePosted(HWND window) {
    std::vector<Posted> out;
    MSG msg;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) out.push_back({msg.message, msg.wParam, msg.lParam});
    return out;
}

}  // namespace

TEST(NotificationRecipient, PostsTheThreeReportsTheControlActsOn) {
    WNDCLASSA c{};
    c.lpfnWndProc = &DefWindowProcA;
    c.lpszClassName = "ZtNotificationRecipientTest";
    RegisterClassA(&c);
    HWND window = CreateWindowExA(0, "ZtNotificationRecipientTest", "", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    takePosted(window);
    CNotificationRecipient recipient(window);
    EXPECT_EQ(recipient.window(), window);

    // Reported on another thread, as the display and decoding threads do.
    std::thread reporter([&] {
        ZTRenderer::INotificationRecipient& r = recipient;
        const FrameDescriptor frame(40000, 1, 0, 0, 10, 0, 0);
        r.onVideoStarted(true);
        r.onDisplayError();
        r.onFrameDisplayed(&frame);
        r.onRedrawNeeded();
        r.onSynchronisationChanged(true, 12);
        r.onDecoderNotFound(2);
        r.onDecoderNotFound(1);
    });
    reporter.join();
    const std::vector<Posted> posted = takePosted(window);
    const UINT expected[] = {0x8009, 0x800A, 0x800B, 0x800B};
    ASSERT_EQ(posted.size(), std::size(expected));
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].message, expected[i]) << i;
        EXPECT_EQ(posted[i].wParam, 0u) << i;  // the stream type is not passed on
        EXPECT_EQ(posted[i].lParam, 0) << i;
    }
    DestroyWindow(window);
}
