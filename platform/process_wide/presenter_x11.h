// What the sdl presenter asks of X itself (presenter_x11.cpp): minimising
// and restoring a view, and where a view stood when X made a pointer event.
// On the presenter's thread only.
#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

namespace ztproc {

// Asks the window manager to iconify the view.
void minimizeView(SDL_Window* window);
// Maps an iconified view again.
void restoreView(SDL_Window* window);

// 1 when the view is mapped, 0 when it is not (iconified or hidden), -1
// where SDL runs on another video driver.
int viewMapped(SDL_Window* window);
// The view's X window, 0 where SDL runs on another video driver.
unsigned long x11WindowOf(SDL_Window* window);
// A pointer event of X (motion, a button, the pointer coming in or going).
// SDL hands on only its window's coordinates, which are stale against the
// view's last place while a move is on its way, and drops a motion that
// leaves them alone, as when the window follows the pointer.
struct PointerEvent {
    unsigned long window = 0;  // the X window
    bool motion = false;       // a motion of the pointer
    bool crossing = false;     // the pointer came in or went
    int rootX = 0, rootY = 0;  // the pointer on the screen
};
// False for any other message.
bool pointerEvent(const SDL_SysWMmsg& message, PointerEvent* event);

}  // namespace ztproc
