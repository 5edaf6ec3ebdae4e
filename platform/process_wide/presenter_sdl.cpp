// The SDL2 presenter: one thread owns SDL's video (SDL wants its windows and
// events on one thread) and keeps an SDL window per visible top-level
// window, at the window's place and client size (borderless for WS_POPUP),
// its surface streamed into an RGB888 texture and copied 1:1 with nearest
// sampling. SDL's events become input and messages of the window layer.
//
// The other threads only queue commands for it (placed, present, gone,
// confine) under its lock, which is a leaf: the presenter thread never holds
// it while it calls into the window layer.
#include <SDL.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/graphics/presenter.h"
#include "platform/graphics/win_input.h"
#include "platform/graphics/win_menu.h"
#include "platform/process_wide/graphics_api.h"
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/presenter_x11.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

struct Command {
    enum Kind { place, show, drop, confine } kind;
    HWND window = nullptr;
    RECT rect{};
    DWORD style = 0;
    bool flag = false;  // confine: on
    std::string title;
};

struct Frame {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    bool fresh = false;
};

struct View {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureW = 0;
    int textureH = 0;
    RECT rect{};             // as the window layer last placed it
    Frame shown;             // the last frame, for exposures
    bool minimized = false;  // as the window layer last placed it
    // The view's X window, and where X's last pointer event of it put the
    // pointer on the screen: the place of SDL's next button event.
    unsigned long x11 = 0;
    bool xPointer = false;
    POINT pointer{};
    // The window manager's answer to our own minimise or restore, not yet
    // seen: an unmap or a map that is no news to the window layer.
    enum class Awaited { nothing, unmap, map } awaited = Awaited::nothing;
};

struct State {
    std::mutex lock;
    std::condition_variable opened;
    bool ready = false;
    bool ok = false;
    std::deque<Command> commands;
    std::unordered_map<std::uintptr_t, Frame> frames;  // the latest frame of each window, not yet shown
    std::vector<RECT> displays;
    Uint32 wakeEvent = 0;
};

State& state() {
    static auto* s = new State;
    return *s;
}

void wake() {
    SDL_Event e{};
    e.type = state().wakeEvent;
    SDL_PushEvent(&e);  // SDL_PushEvent may be called from any thread
}

UINT keyOf(const SDL_Keysym& k) {
    const SDL_Keycode c = k.sym;
    if (c >= 'a' && c <= 'z') return static_cast<UINT>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<UINT>(c);
    if (c >= SDLK_F1 && c <= SDLK_F12) return VK_F1 + static_cast<UINT>(c - SDLK_F1);
    if (c >= SDLK_KP_1 && c <= SDLK_KP_9) return VK_NUMPAD0 + 1 + static_cast<UINT>(c - SDLK_KP_1);
    switch (c) {
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_RETURN: return VK_RETURN;
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_TAB: return VK_TAB;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_UP: return VK_UP;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_HOME: return VK_HOME;
        case SDLK_END: return VK_END;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_PAUSE: return VK_PAUSE;
        case SDLK_CAPSLOCK: return VK_CAPITAL;
        case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
        case SDLK_SCROLLLOCK: return VK_SCROLL;
        case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
        case SDLK_LSHIFT: return VK_LSHIFT;
        case SDLK_RSHIFT: return VK_RSHIFT;
        case SDLK_LCTRL: return VK_LCONTROL;
        case SDLK_RCTRL: return VK_RCONTROL;
        case SDLK_LALT: return VK_LMENU;
        case SDLK_RALT: return VK_RMENU;
        case SDLK_KP_0: return VK_NUMPAD0;
        case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
        case SDLK_KP_PLUS: return VK_ADD;
        case SDLK_KP_MINUS: return VK_SUBTRACT;
        case SDLK_KP_PERIOD: return VK_DECIMAL;
        case SDLK_KP_DIVIDE: return VK_DIVIDE;
        default: return 0;
    }
}

// The presenter thread's own.
class Presenter {
public:
    void run() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && probe();
        if (ok) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        {
            std::lock_guard<std::mutex> g(state().lock);
            state().ok = ok;
            state().ready = true;
            if (ok) {
                state().wakeEvent = SDL_RegisterEvents(1);
                for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
                    SDL_Rect b;
                    if (SDL_GetDisplayBounds(i, &b) == 0)
                        state().displays.push_back(RECT{b.x, b.y, b.x + b.w, b.y + b.h});
                }
            }
        }
        state().opened.notify_all();
        if (!ok) {
            std::fprintf(stderr, "sdl presenter: %s\n", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return;
        }
        for (;;) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 20)) {
                do handle(e);
                while (SDL_PollEvent(&e));
            }
            serveCommands();
        }
    }

private:
    // Whether SDL can open a window here at all.
    static bool probe() {
        SDL_Window* w = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
        if (!w) return false;
        SDL_DestroyWindow(w);
        return true;
    }

    void serveCommands() {
        std::deque<Command> commands;
        std::unordered_map<std::uintptr_t, Frame> frames;
        {
            std::lock_guard<std::mutex> g(state().lock);
            commands.swap(state().commands);
            frames.swap(state().frames);
        }
        for (Command& c : commands) {
            switch (c.kind) {
                case Command::place: place(c); break;
                case Command::drop: drop(c.window); break;
                case Command::confine: confine(c); break;
                default: break;
            }
        }
        for (auto& [k, f] : frames) {
            auto it = m_views.find(k);
            if (it == m_views.end()) continue;
            it->second.shown = std::move(f);
            draw(it->second);
        }
    }

    void place(const Command& c) {
        View& v = m_views[key(c.window)];
        const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
        if (w <= 0 || h <= 0) {
            // A minimised window: the window manager iconifies its view.
            if (!v.window) {
                m_views.erase(key(c.window));
                return;
            }
            v.minimized = true;
            if (!iconic(v)) iconify(v);
            return;
        }
        if (v.window && v.minimized) {
            v.minimized = false;
            if (iconic(v)) deiconify(v);
        }
        if (!v.window) {
            Uint32 flags = SDL_WINDOW_SHOWN;
            if (c.style & WS_POPUP)
                flags |= SDL_WINDOW_BORDERLESS;
            else
                flags |= SDL_WINDOW_RESIZABLE;
            v.window = SDL_CreateWindow(c.title.c_str(), c.rect.left, c.rect.top, w, h, flags);
            if (!v.window) {
                std::fprintf(stderr, "sdl presenter: no window: %s\n", SDL_GetError());
                m_views.erase(key(c.window));
                return;
            }
            v.renderer = SDL_CreateRenderer(v.window, -1, 0);
            if (!v.renderer) v.renderer = SDL_CreateRenderer(v.window, -1, SDL_RENDERER_SOFTWARE);
            m_byId[SDL_GetWindowID(v.window)] = c.window;
            v.x11 = x11WindowOf(v.window);
        } else {
            int cw = 0, ch = 0, cx = 0, cy = 0;
            SDL_GetWindowSize(v.window, &cw, &ch);
            SDL_GetWindowPosition(v.window, &cx, &cy);
            if (cw != w || ch != h) SDL_SetWindowSize(v.window, w, h);
            if (cx != c.rect.left || cy != c.rect.top) SDL_SetWindowPosition(v.window, c.rect.left, c.rect.top);
        }
        v.rect = c.rect;
    }

    // Whether the view is iconified. On X the map state tells; SDL's own
    // mark follows its guess from the window manager's properties, which
    // one that sets none of them (twm) leaves wrong.
    static bool iconic(const View& v) {
        const int mapped = viewMapped(v.window);
        if (mapped >= 0) return mapped == 0;
        return (SDL_GetWindowFlags(v.window) & SDL_WINDOW_MINIMIZED) != 0;
    }

    static void iconify(View& v) {
        minimizeView(v.window);
        v.awaited = View::Awaited::unmap;
    }
    static void deiconify(View& v) {
        restoreView(v.window);
        v.awaited = View::Awaited::map;
    }

    void drop(HWND h) {
        auto it = m_views.find(key(h));
        if (it == m_views.end()) return;
        View& v = it->second;
        m_byId.erase(SDL_GetWindowID(v.window));
        if (v.texture) SDL_DestroyTexture(v.texture);
        if (v.renderer) SDL_DestroyRenderer(v.renderer);
        SDL_DestroyWindow(v.window);
        m_views.erase(it);
    }

    void confine(const Command& c) {
        for (auto& [k, v] : m_views) {
            if (!c.flag) {
                SDL_SetWindowMouseRect(v.window, nullptr);
                continue;
            }
            // The part of the rectangle over this window, in its own terms.
            SDL_Rect r{c.rect.left - v.rect.left, c.rect.top - v.rect.top, c.rect.right - c.rect.left,
                       c.rect.bottom - c.rect.top};
            SDL_SetWindowMouseRect(v.window, &r);
        }
    }

    void draw(View& v) {
        const Frame& f = v.shown;
        if (!v.renderer || f.width <= 0 || f.height <= 0) return;
        if (!v.texture || v.textureW != f.width || v.textureH != f.height) {
            if (v.texture) SDL_DestroyTexture(v.texture);
            v.texture =
                SDL_CreateTexture(v.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
            v.textureW = f.width;
            v.textureH = f.height;
            if (!v.texture) return;
            SDL_SetTextureScaleMode(v.texture, SDL_ScaleModeNearest);
        }
        SDL_UpdateTexture(v.texture, nullptr, f.pixels.data(), f.width * 4);
        SDL_SetRenderDrawColor(v.renderer, 0, 0, 0, 255);
        SDL_RenderClear(v.renderer);
        const SDL_Rect dst{0, 0, f.width, f.height};
        SDL_RenderCopy(v.renderer, v.texture, nullptr, &dst);
        SDL_RenderPresent(v.renderer);
    }

    HWND windowOf(Uint32 id) {
        auto it = m_byId.find(id);
        return it == m_byId.end() ? nullptr : it->second;
    }

    // Keys arrive for SDL's keyboard focus, which a display without a
    // window manager may never give: then the window under the pointer, or
    // any window, takes them.
    HWND keyWindow(Uint32 id) {
        if (HWND h = windowOf(id)) return h;
        if (SDL_Window* under = SDL_GetMouseFocus())
            if (HWND h = windowOf(SDL_GetWindowID(under))) return h;
        return m_byId.empty() ? nullptr : m_byId.begin()->second;
    }

    // A pointer event's place on the screen. The view's last place is only
    // a fallback: while the window layer moves a view (a drag), X's events
    // still come from where the window stood when X made them, and SDL's
    // buttons carry the place of the last motion SDL took.
    POINT screenPoint(HWND h, int x, int y) {
        auto it = m_views.find(key(h));
        if (it == m_views.end()) return POINT{x, y};
        const View& v = it->second;
        if (v.xPointer) return v.pointer;
        return POINT{v.rect.left + x, v.rect.top + y};
    }

    // On X the pointer's motion is taken from X's own event, in screen
    // coordinates; its buttons still come through SDL, placed where X's
    // event of them, seen here first, put the pointer.
    void systemEvent(const SDL_SysWMmsg& message) {
        PointerEvent p;
        if (!pointerEvent(message, &p)) return;
        for (auto& [k, v] : m_views) {
            if (v.x11 != p.window) continue;
            v.xPointer = true;
            v.pointer = POINT{p.rootX, p.rootY};
            // Coming in or going moves the pointer too, unless a grab alone
            // made the crossing.
            const POINT was = cursorPoint();
            if (p.motion || (p.crossing && (was.x != v.pointer.x || was.y != v.pointer.y)))
                ztproc::injectMouse(WM_MOUSEMOVE, v.pointer, 0, 0);
            return;
        }
    }

    bool x11Motion(Uint32 id) {
        HWND h = windowOf(id);
        auto it = h ? m_views.find(key(h)) : m_views.end();
        return it != m_views.end() && it->second.x11 != 0;
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEMOTION:
                if (x11Motion(e.motion.windowID)) break;
                if (HWND h = windowOf(e.motion.windowID))
                    ztproc::injectMouse(WM_MOUSEMOVE, screenPoint(h, e.motion.x, e.motion.y), 0, e.motion.timestamp);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (HWND h = windowOf(e.button.windowID)) {
                    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
                    UINT m = 0;
                    if (e.button.button == SDL_BUTTON_LEFT) m = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
                    if (e.button.button == SDL_BUTTON_RIGHT) m = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
                    if (e.button.button == SDL_BUTTON_MIDDLE) m = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
                    if (m) ztproc::injectMouse(m, screenPoint(h, e.button.x, e.button.y), 0, e.button.timestamp);
                }
                break;
            case SDL_MOUSEWHEEL:
                if (windowOf(e.wheel.windowID)) {
                    const int delta =
                        (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * WHEEL_DELTA;
                    ztproc::injectMouse(WM_MOUSEWHEEL, cursorPoint(), delta, e.wheel.timestamp);
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (HWND h = keyWindow(e.key.windowID)) {
                    const UINT vk = keyOf(e.key.keysym);
                    if (!vk) break;
                    const bool down = e.type == SDL_KEYDOWN;
                    ztproc::injectKey(vk, down, static_cast<UINT>(e.key.keysym.scancode), h);
                    // The control characters that SDL's text input leaves out.
                    if (down && (vk == VK_ESCAPE || vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB))
                        ztproc::injectChar(static_cast<char16_t>(vk == VK_ESCAPE ? 0x1B : vk), h);
                }
                break;
            case SDL_TEXTINPUT:
                if (HWND h = keyWindow(e.text.windowID)) textTyped(e.text.text, h);
                break;
            case SDL_WINDOWEVENT: windowEvent(e.window); break;
            case SDL_SYSWMEVENT:
                if (e.syswm.msg) systemEvent(*e.syswm.msg);
                break;
            default: break;
        }
    }

    // WM_CHAR for each character, in UTF-16 code units.
    static void textTyped(const char* utf8, HWND h) {
        const auto* s = reinterpret_cast<const unsigned char*>(utf8);
        while (*s) {
            std::uint32_t c = *s++;
            int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            if (more) c &= (0x3F >> more);
            for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
            if (c >= 0x10000) {
                c -= 0x10000;
                ztproc::injectChar(static_cast<char16_t>(0xD800 + (c >> 10)), h);
                ztproc::injectChar(static_cast<char16_t>(0xDC00 + (c & 0x3FF)), h);
            } else {
                ztproc::injectChar(static_cast<char16_t>(c), h);
            }
        }
    }

    void windowEvent(const SDL_WindowEvent& e) {
        HWND h = windowOf(e.windowID);
        if (!h) return;
        auto it = m_views.find(key(h));
        switch (e.event) {
            case SDL_WINDOWEVENT_CLOSE: postMessage(h, WM_CLOSE, 0, 0); break;
            case SDL_WINDOWEVENT_EXPOSED:
                if (it != m_views.end()) draw(it->second);
                redrawInternal(h, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
                break;
            // The window manager's own minimise and restore reach the window
            // as the system commands; the answer to one of ours that the
            // window layer has since taken back is undone.
            // SDL also tells of a minimise or a restore that it only guessed
            // from a property: the view's map state must agree.
            case SDL_WINDOWEVENT_MINIMIZED:
                if (it == m_views.end() || !iconic(it->second)) break;
                if (it->second.awaited == View::Awaited::unmap) {
                    it->second.awaited = View::Awaited::nothing;
                    if (!it->second.minimized) deiconify(it->second);
                } else if (!it->second.minimized) {
                    postMessage(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
                }
                break;
            case SDL_WINDOWEVENT_RESTORED:
                if (it == m_views.end() || iconic(it->second)) break;
                if (it->second.awaited == View::Awaited::map) {
                    it->second.awaited = View::Awaited::nothing;
                    if (it->second.minimized) iconify(it->second);
                } else if (it->second.minimized) {
                    postMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0);
                }
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                if (it != m_views.end() && !it->second.minimized) {
                    const RECT& r = it->second.rect;
                    if (e.data1 != r.right - r.left || e.data2 != r.bottom - r.top)
                        requestPlace(h, r.left, r.top, e.data1, e.data2);
                }
                break;
            case SDL_WINDOWEVENT_MOVED:
                if (it != m_views.end() && !it->second.minimized) {
                    const RECT& r = it->second.rect;
                    if (e.data1 != r.left || e.data2 != r.top)
                        requestPlace(h, e.data1, e.data2, r.right - r.left, r.bottom - r.top);
                }
                break;
            default: break;
        }
        takeError();
    }

    // The change is carried out on the window's own thread, where WM_MOVE,
    // WM_SIZE and WM_PAINT then follow.
    static void requestPlace(HWND h, int x, int y, int w, int hgt) {
        postMessage(h, kPresenterPlace, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)),
                    MAKELPARAM(static_cast<WORD>(w), static_cast<WORD>(hgt)));
    }

    std::unordered_map<std::uintptr_t, View> m_views;
    std::map<Uint32, HWND> m_byId;
};

bool open() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            Presenter p;
            p.run();
        }).detach();
    });
    std::unique_lock<std::mutex> g(state().lock);
    state().opened.wait(g, [] { return state().ready; });
    return state().ok;
}

void queue(Command c) {
    {
        std::lock_guard<std::mutex> g(state().lock);
        state().commands.push_back(std::move(c));
    }
    wake();
}

void placed(HWND window, const RECT& screen, DWORD style) {
    Command c{Command::place, window, screen, style, false, {}};
    char title[256] = "";
    getWindowText(window, title, sizeof title);
    takeError();
    c.title = title;
    queue(std::move(c));
}

void present(HWND window, const std::uint32_t* pixels, int width, int height, int stride, std::uint64_t) {
    {
        std::lock_guard<std::mutex> g(state().lock);
        Frame& f = state().frames[key(window)];
        f.width = width;
        f.height = height;
        f.pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(&f.pixels[static_cast<std::size_t>(y) * width], pixels + static_cast<std::size_t>(y) * stride,
                        static_cast<std::size_t>(width) * 4);
        f.fresh = true;
    }
    wake();
}

void gone(HWND window) {
    {
        std::lock_guard<std::mutex> g(state().lock);
        state().frames.erase(key(window));
    }
    queue(Command{Command::drop, window, {}, 0, false, {}});
}

bool displays(std::vector<RECT>* out) {
    std::lock_guard<std::mutex> g(state().lock);
    if (!state().ok || state().displays.empty()) return false;
    *out = state().displays;
    return true;
}

void confineCursor(const RECT* screen) {
    queue(Command{Command::confine, nullptr, screen ? *screen : RECT{}, 0, screen != nullptr, {}});
}

}  // namespace

const PresenterBackend kSdlPresenter{"sdl", &open, &placed, &present, &gone, &displays, &confineCursor};

}  // namespace ztproc
