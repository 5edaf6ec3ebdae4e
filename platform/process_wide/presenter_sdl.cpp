// The SDL2 presenter (not yet: it never opens, so headless is used).
#include "platform/graphics/presenter.h"

namespace ztproc {
namespace {
bool open() { return false; }
void placed(HWND, const RECT&, DWORD) {}
void present(HWND, const std::uint32_t*, int, int, int, std::uint64_t) {}
void gone(HWND) {}
void confineCursor(const RECT*) {}
}  // namespace

const PresenterBackend kSdlPresenter{"sdl", &open, &placed, &present, &gone, &confineCursor};

}  // namespace ztproc
