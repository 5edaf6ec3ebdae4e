// Faults by plan (d3d9.h): per call a use count and the failures the plan
// gives to some of its uses; the use that loses a device.
#include <array>
#include <atomic>
#include <mutex>

#include "platform/d3d9/d3d9_internal.h"

namespace zt_platform::d3d9 {

namespace {

// Counts the uses of each call and answers from the plan whether a use fails or loses the device.
// setFaultPlan turns call names into indexes of the per-call arrays; countCall advances a count
// and looks it up in that call's failing ranges. lossDue compares the same count without advancing
// it, so it has to follow countCall for the same use. One mutex guards counts and plan.
constexpr int kCalls = static_cast<int>(Call::Count);
// In the order of the Call values: plans are stored by position here but looked up by the cast
// enum value.
constexpr const char* kCallNames[kCalls] = {
    "CreateDevice",
    "TestCooperativeLevel",
    "Reset",
    "Present",
    "GetBackBuffer",
    "GetDeviceCaps",
    "CreateTexture",
    "CreateVertexBuffer",
    "CreateRenderTarget",
    "CreateOffscreenPlainSurface",
    "UpdateTexture",
    "GetRenderTargetData",
    "StretchRect",
    "ColorFill",
    "SetRenderTarget",
    "GetRenderTarget",
    "BeginScene",
    "EndScene",
    "Clear",
    "SetRenderState",
    "SetSamplerState",
    "SetTexture",
    "SetFVF",
    "SetStreamSource",
    "DrawPrimitive",
    "CreatePixelShader",
    "SetPixelShader",
    "LockRect",
    "UnlockRect",
    "Lock",
    "Unlock",
    "GetDesc",
    "GetLevelDesc",
    "GetSurfaceLevel",
    "D3DXAssembleShader",
};

int indexOf(const std::string& name) {
    for (int i = 0; i < kCalls; ++i)
        if (name == kCallNames[i]) return i;
    return -1;
}

struct Planned {
    int first;  // the first failing use
    int last;   // the last failing use
    HRESULT result;
};

std::mutex g_lock;
std::array<int, kCalls> g_uses{};
std::array<std::vector<Planned>, kCalls> g_faults;
int g_lossCall = -1;
int g_lossAt = 0;
int g_lostFor = 1;
// Whether any fault is planned: the common path takes no lock for the plan.
std::atomic<bool> g_planned{false};

}  // namespace

HRESULT countCall(Call call) {
    const int c = static_cast<int>(call);
    std::lock_guard<std::mutex> g(g_lock);
    const int use = ++g_uses[c];
    // The use is already counted here, so callCount also works with no plan set.
    if (!g_planned.load(std::memory_order_relaxed)) return S_OK;
    // Where ranges overlap, the one listed first in the plan decides the result.
    for (const Planned& p : g_faults[c])
        if (use >= p.first && use <= p.last) return p.result;
    return S_OK;
}

bool lossDue(Call call, int* lostFor) {
    if (!g_planned.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> g(g_lock);
    const int c = static_cast<int>(call);
    // Equality makes the loss fall on a single use; a g_lossAt of 0 or less turns it off.
    if (c != g_lossCall || g_lossAt <= 0 || g_uses[c] != g_lossAt) return false;
    *lostFor = g_lostFor;
    return true;
}

void setFaultPlan(const FaultPlan& plan) {
    std::lock_guard<std::mutex> g(g_lock);
    // Uses are numbered from the moment the plan is set.
    g_uses.fill(0);
    for (auto& list : g_faults) list.clear();
    for (const CallFault& f : plan.calls) {
        const int c = indexOf(f.call);
        if (c < 0 || f.times <= 0) continue;
        // Both ends are inclusive: nth 3 with times 2 gives 3 to 4, so use 5 succeeds again.
        g_faults[c].push_back({f.nth, f.nth + f.times - 1, f.result});
    }
    g_lossCall = indexOf(plan.lossCall);
    g_lossAt = plan.lossAt;
    g_lostFor = plan.lostFor < 0 ? 0 : plan.lostFor;
    g_planned = true;
}

void clearFaultPlan() {
    // The counts stay, so callCount can still be asked after the plan is gone.
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& list : g_faults) list.clear();
    g_lossCall = -1;
    g_lossAt = 0;
    g_planned = false;
}

int callCount(const std::string& call) {
    const int c = indexOf(call);
    if (c < 0) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    return g_uses[c];
}

}  // namespace zt_platform::d3d9
