// The one place where the presenter of the process is chosen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/graphics/presenter.h"

namespace ztproc {
namespace {

// Picks the process's presenter on first use and keeps it. A non-empty ZT_DISPLAY is matched
// against the backend names, whatever the display variables say; without it, SDL is tried if
// DISPLAY or WAYLAND_DISPLAY is non-empty. Whatever finds no backend that opens ends at the
// headless one.
const PresenterBackend* choose() {
    const char* wanted = std::getenv("ZT_DISPLAY");
    const bool display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                         (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    const PresenterBackend* candidates[] = {&kSdlPresenter, &kHeadlessPresenter};
    if (wanted && *wanted) {
        for (const PresenterBackend* b : candidates)
            if (std::strcmp(b->name, wanted) == 0 && b->open()) return b;
        if (std::strcmp(wanted, kHeadlessPresenter.name) != 0)
            std::fprintf(stderr, "presenter: \"%s\" cannot work here; headless instead\n", wanted);
    } else if (display && kSdlPresenter.open()) {
        return &kSdlPresenter;
    }
    // presenter() dereferences the answer unchecked, so this path must never return null.
    kHeadlessPresenter.open();
    return &kHeadlessPresenter;
}

}  // namespace

const PresenterBackend& presenter() {
    // Initialised once, even when threads race here; later changes to the environment have no
    // effect.
    static const PresenterBackend* chosen = choose();
    return *chosen;
}

}  // namespace ztproc

const char* zt_platform::presenterName() { return ztproc::presenter().name; }
