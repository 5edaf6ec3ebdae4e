// The sdl presenter's minimise and restore on X, straight through Xlib: SDL
// 2.26 takes the MapNotify of its own restore out of the queue unseen,
// keeps the window marked minimised and then ignores the next
// SDL_MinimizeWindow. Asked of the window manager directly, the unmap and
// map reach SDL's event loop as any others do, and its marks stay right.
// The pointer's events carry their root coordinates, which SDL drops.
// Kept apart from the presenter because Xlib's macros (None, Bool, Status)
// clash with the layer's names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "platform/process_wide/presenter_x11.h"

namespace ztproc {

namespace {

bool x11Of(SDL_Window* window, Display** display, ::Window* id) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *id = info.info.x11.window;
    return true;
}

}  // namespace

void minimizeView(SDL_Window* window) {
    Display* display = nullptr;
    ::Window id = 0;
    if (!x11Of(window, &display, &id)) {
        SDL_MinimizeWindow(window);
        return;
    }
    XIconifyWindow(display, id, DefaultScreen(display));
    XFlush(display);
}

void restoreView(SDL_Window* window) {
    Display* display = nullptr;
    ::Window id = 0;
    if (!x11Of(window, &display, &id)) {
        SDL_RestoreWindow(window);
        return;
    }
    XMapRaised(display, id);
    XFlush(display);
}

int viewMapped(SDL_Window* window) {
    Display* display = nullptr;
    ::Window id = 0;
    if (!x11Of(window, &display, &id)) return -1;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, id, &a)) return -1;
    return a.map_state == IsUnmapped ? 0 : 1;
}

unsigned long x11WindowOf(SDL_Window* window) {
    Display* display = nullptr;
    ::Window id = 0;
    return x11Of(window, &display, &id) ? id : 0;
}

bool pointerEvent(const SDL_SysWMmsg& message, PointerEvent* out) {
    if (message.subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = message.msg.x11.event;
    auto take = [out](const auto& p, bool motion, bool crossing = false) {
        out->window = p.window;
        out->motion = motion;
        out->crossing = crossing;
        out->rootX = p.x_root;
        out->rootY = p.y_root;
        return true;
    };
    switch (e.type) {
        case MotionNotify: return take(e.xmotion, true);
        case ButtonPress:
        case ButtonRelease: return take(e.xbutton, false);
        case EnterNotify:
        case LeaveNotify: return take(e.xcrossing, false, true);
        default: return false;
    }
}

}  // namespace ztproc
