// The mixer subset over the device's levels: one wave-out line with a
// volume and a mute control.
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/process_wide/process_api.h"
#include "platform/sound/sound_internal.h"
#include "platform/sound/win_mixer.h"

namespace ztsound {
namespace {

// Answers the mixer calls from the device levels shared with wave-out, presenting one fixed line
// with two controls. Calls that take a mixer object pass it through resolveObject first, then
// check the caller's structure, and only then read or fill it. Open handles live in one locked
// table, which serves both to validate handles and to find the windows to notify. The levels are
// atomics outside that lock; setting one swaps in the new value and posts a notification if it
// differs from the old.
struct OpenMixer {
    HWND window;  // null: no notifications
};

// Handles come from a counter that only rises, so a handle used after its close fails the lookup
// instead of naming a mixer opened later.
struct Mixers {
    std::mutex lock;
    std::map<std::uintptr_t, OpenMixer> open;
    std::uintptr_t next = 0x3B0001;
};

// Allocated at the first use and never freed, so a call made while the process exits still finds
// the table and its mutex.
Mixers& mixers() {
    static Mixers* m = new Mixers;
    return *m;
}

bool mixerIsOpen(std::uintptr_t handle) {
    Mixers& m = mixers();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.open.count(handle) != 0;
}

// Checks the object a mixer call names: an open mixer, mixer 0, wave-out
// device 0 or an open stream, as the flags' object type says.
MMRESULT resolveObject(std::uintptr_t object, DWORD flags) {
    // Without an output device there is no mixer, whatever kind of object the flags name.
    if (outputBackend().devices == 0) return MMSYSERR_BADDEVICEID;
    switch (flags & MIXER_OBJECTF_TYPEMASK) {
        case MIXER_OBJECTF_HMIXER: return mixerIsOpen(object) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
        case MIXER_OBJECTF_MIXER: return object == 0 ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
        case MIXER_OBJECTF_WAVEOUT:
            return object == 0 || object == WAVE_MAPPER ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
        case MIXER_OBJECTF_HWAVEOUT:
            return streamExists(reinterpret_cast<HWAVEOUT>(object)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
        default: return MMSYSERR_INVALFLAG;
    }
}

MMRESULT resolveObject(HMIXEROBJ object, DWORD flags) {
    return resolveObject(reinterpret_cast<std::uintptr_t>(object), flags);
}

void copyName(char* to, std::size_t size, const char* name) { std::snprintf(to, size, "%s", name); }

// Overwrites the whole structure except its size. The caller must have checked that cbStruct
// covers a MIXERLINEA, and must be done with the query fields, which share the structure with the
// answer.
void fillLine(MIXERLINEA& line) {
    const DWORD size = line.cbStruct;
    std::memset(&line, 0, sizeof line);
    line.cbStruct = size;
    line.dwLineID = kWaveLineId;
    line.fdwLine = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    line.cChannels = 2;
    line.cControls = 2;
    copyName(line.szShortName, sizeof line.szShortName, "Wave");
    copyName(line.szName, sizeof line.szName, "Wave");
    line.Target.dwType = MIXERLINE_TARGETTYPE_WAVEOUT;
    line.Target.wMid = 1;
    line.Target.wPid = 1;
    line.Target.vDriverVersion = 0x0100;
    copyName(line.Target.szPname, sizeof line.Target.szPname, outputBackend().deviceName);
}

// Clears the slot before looking at the identifier, so an unknown one returns false and leaves the
// slot zeroed apart from its size and identifier.
bool fillControl(DWORD controlId, MIXERCONTROLA& c) {
    std::memset(&c, 0, sizeof c);
    c.cbStruct = sizeof c;
    c.dwControlID = controlId;
    if (controlId == kVolumeControlId) {
        c.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        copyName(c.szShortName, sizeof c.szShortName, "Volume");
        copyName(c.szName, sizeof c.szName, "Wave Volume");
        c.Bounds.dwMinimum = 0;
        // One channel's 16 bits of the packed volume, and the limit that mixerSetControlDetails
        // clamps to.
        c.Bounds.dwMaximum = 0xFFFF;
        c.Metrics.cSteps = 0xFFFF;
        return true;
    }
    if (controlId == kMuteControlId) {
        c.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
        // Uniform means one value for all channels, which is why setting the mute reads channel 0
        // alone.
        c.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
        copyName(c.szShortName, sizeof c.szShortName, "Mute");
        copyName(c.szName, sizeof c.szName, "Wave Mute");
        c.Bounds.dwMinimum = 0;
        c.Bounds.dwMaximum = 1;
        return true;
    }
    return false;
}

// Steps by the caller's cbDetails rather than by the size of T, so larger entries work: with
// cbDetails 8, channel 1 starts at byte 8. Callers must first check that cbDetails covers T and
// that the channel is below cChannels.
template <class T>
T* detail(const MIXERCONTROLDETAILS& d, DWORD channel) {
    return reinterpret_cast<T*>(static_cast<char*>(d.paDetails) + static_cast<std::size_t>(channel) * d.cbDetails);
}

}  // namespace

// Takes the mixers' lock, which is not recursive, so it must be called without it. Holding it
// through the loop keeps mixers from being opened or closed meanwhile.
void notifyControlChange(DWORD controlId) {
    Mixers& m = mixers();
    std::lock_guard<std::mutex> guard(m.lock);
    for (const auto& [handle, mixer] : m.open) {
        if (!mixer.window) continue;
        // The result of the post is ignored, so a window that cannot be reached does not keep the
        // remaining mixers from being notified.
        ztproc::postMessage(mixer.window, MM_MIXM_CONTROL_CHANGE, static_cast<WPARAM>(handle),
                            static_cast<LPARAM>(controlId));
        ztproc::takeError();
    }
}

}  // namespace ztsound

using namespace ztsound;

UINT mixerGetNumDevs() { return outputBackend().devices; }

MMRESULT mixerGetDevCapsA(UINT_PTR device, MIXERCAPSA* caps, UINT size) {
    if (!caps || size == 0) return MMSYSERR_INVALPARAM;
    if (outputBackend().devices == 0) return MMSYSERR_BADDEVICEID;
    // The device may be given as index 0 or as the handle of an open mixer.
    if (device != 0 && !mixerIsOpen(device)) return MMSYSERR_BADDEVICEID;
    MIXERCAPSA c{};
    c.wMid = 1;
    c.wPid = 1;
    c.vDriverVersion = 0x0100;
    copyName(c.szPname, sizeof c.szPname, outputBackend().deviceName);
    c.cDestinations = 1;
    // Copies no more than the caller's size: a shorter buffer gets the leading fields only, and
    // the tail of a longer one stays as it was.
    std::memcpy(caps, &c, size < sizeof c ? size : sizeof c);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(HMIXER* out, UINT device, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    if (!out) return MMSYSERR_INVALPARAM;
    // The object is checked but not remembered, so every handle leads to the same mixer, whichever
    // object it was opened through.
    const DWORD object = flags & MIXER_OBJECTF_TYPEMASK;
    // Handles of this layer fit the identifier's 32 bits.
    if (const MMRESULT r = resolveObject(std::uintptr_t{device}, object)) return r;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    // CALLBACK_WINDOW with a null window passes the check below and opens a mixer that gets no
    // notifications.
    HWND window = kind == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
    if (window && !ztproc::isWindow(window)) {
        ztproc::takeError();
        return MMSYSERR_INVALPARAM;
    }
    Mixers& m = mixers();
    std::lock_guard<std::mutex> guard(m.lock);
    const std::uintptr_t handle = m.next++;
    m.open[handle] = OpenMixer{window};
    *out = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
    Mixers& m = mixers();
    std::lock_guard<std::mutex> guard(m.lock);
    // erase gives the number of entries removed, so closing a handle twice reports an invalid
    // handle the second time.
    return m.open.erase(reinterpret_cast<std::uintptr_t>(mixer)) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// There is one mixer, so each object that resolves gives identifier 0; the output is left alone on
// failure.
MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
    if (!mixerId) return MMSYSERR_INVALPARAM;
    if (const MMRESULT r = resolveObject(object, flags)) return r;
    *mixerId = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, MIXERLINEA* line, DWORD flags) {
    if (const MMRESULT r = resolveObject(object, flags)) return r;
    if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    bool found;
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            found = line->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
            break;
        case MIXER_GETLINEINFOF_LINEID: found = line->dwLineID == kWaveLineId; break;
        case MIXER_GETLINEINFOF_SOURCE: found = line->dwDestination == 0 && line->dwSource == 0; break;
        case MIXER_GETLINEINFOF_TARGETTYPE: found = line->Target.dwType == MIXERLINE_TARGETTYPE_WAVEOUT; break;
        // Only the wave-out source line is described; asking for the destination is refused before
        // the structure is touched.
        case MIXER_GETLINEINFOF_DESTINATION: return MMSYSERR_NOTSUPPORTED;
        default: return MMSYSERR_INVALFLAG;
    }
    if (!found) return MIXERR_INVALLINE;
    fillLine(*line);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, MIXERLINECONTROLSA* controls, DWORD flags) {
    if (const MMRESULT r = resolveObject(object, flags)) return r;
    if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA) || !controls->pamxctrl ||
        controls->cbmxctrl < sizeof(MIXERCONTROLA))
        return MMSYSERR_INVALPARAM;
    // The entries are spaced by the caller's cbmxctrl, already checked to be at least a
    // MIXERCONTROLA.
    auto slot = [&](DWORD i) {
        return reinterpret_cast<MIXERCONTROLA*>(reinterpret_cast<char*>(controls->pamxctrl) +
                                                static_cast<std::size_t>(i) * controls->cbmxctrl);
    };
    switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
        case MIXER_GETLINECONTROLSF_ALL:
            if (controls->dwLineID != kWaveLineId) return MIXERR_INVALLINE;
            // This query writes exactly two slots, so the caller must declare exactly two: fewer
            // would be overrun, and more are refused as well.
            if (controls->cControls != 2) return MMSYSERR_INVALPARAM;
            fillControl(kVolumeControlId, *slot(0));
            fillControl(kMuteControlId, *slot(1));
            return MMSYSERR_NOERROR;
        case MIXER_GETLINECONTROLSF_ONEBYID:
            // The identifier alone finds the control. The caller's line identifier is not checked
            // but filled in as part of the answer.
            if (!fillControl(controls->dwControlID, *slot(0))) return MIXERR_INVALCONTROL;
            controls->dwLineID = kWaveLineId;
            return MMSYSERR_NOERROR;
        case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
            if (controls->dwLineID != kWaveLineId) return MIXERR_INVALLINE;
            const DWORD type = controls->dwControlType;
            // The comma drops fillControl's result, which is true for this identifier, and returns
            // 0, the value of MMSYSERR_NOERROR.
            if (type == MIXERCONTROL_CONTROLTYPE_VOLUME) return fillControl(kVolumeControlId, *slot(0)), 0;
            if (type == MIXERCONTROL_CONTROLTYPE_MUTE) return fillControl(kMuteControlId, *slot(0)), 0;
            return MIXERR_INVALCONTROL;
        }
        default: return MMSYSERR_INVALFLAG;
    }
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
    if (const MMRESULT r = resolveObject(object, flags)) return r;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_NOTSUPPORTED;
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || !details->paDetails ||
        details->cMultipleItems != 0 || details->cChannels < 1 || details->cChannels > 2)
        return MMSYSERR_INVALPARAM;
    const DeviceLevels& levels = deviceLevels();
    if (details->dwControlID == kVolumeControlId) {
        if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED)) return MMSYSERR_INVALPARAM;
        // A single load keeps both channels from the same setting even if another thread changes
        // it meanwhile. A volume of 0x8000FFFF reads as left 0xFFFF and right 0x8000; a caller
        // asking for one channel gets the left.
        const DWORD volume = levels.volume;
        detail<MIXERCONTROLDETAILS_UNSIGNED>(*details, 0)->dwValue = volume & 0xFFFF;
        if (details->cChannels == 2) detail<MIXERCONTROLDETAILS_UNSIGNED>(*details, 1)->dwValue = volume >> 16;
        return MMSYSERR_NOERROR;
    }
    if (details->dwControlID == kMuteControlId) {
        if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) return MMSYSERR_INVALPARAM;
        for (DWORD c = 0; c < details->cChannels; ++c)
            detail<MIXERCONTROLDETAILS_BOOLEAN>(*details, c)->fValue = levels.mute ? 1 : 0;
        return MMSYSERR_NOERROR;
    }
    return MIXERR_INVALCONTROL;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, const MIXERCONTROLDETAILS* details, DWORD flags) {
    if (const MMRESULT r = resolveObject(object, flags)) return r;
    if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_NOTSUPPORTED;
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || !details->paDetails ||
        details->cMultipleItems != 0 || details->cChannels < 1 || details->cChannels > 2)
        return MMSYSERR_INVALPARAM;
    DeviceLevels& levels = deviceLevels();
    if (details->dwControlID == kVolumeControlId) {
        if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED)) return MMSYSERR_INVALPARAM;
        // Values above the control's maximum are taken as the maximum.
        auto level = [&](DWORD c) {
            const DWORD v = detail<MIXERCONTROLDETAILS_UNSIGNED>(*details, c)->dwValue;
            return v > 0xFFFF ? DWORD{0xFFFF} : v;
        };
        const DWORD left = level(0);
        // A single value sets both sides: 0x8000 is stored as 0x80008000. With two, left 0x4000
        // and right 0x12000 become 0x4000 and 0xFFFF, stored as 0xFFFF4000.
        const DWORD right = details->cChannels == 2 ? level(1) : left;
        const DWORD volume = left | right << 16;
        // The exchange stores the value and returns the previous one in one step, so writing the
        // current volume again posts nothing, and of two threads setting the same new value only
        // one notifies.
        if (levels.volume.exchange(volume) != volume) notifyControlChange(kVolumeControlId);
        return MMSYSERR_NOERROR;
    }
    if (details->dwControlID == kMuteControlId) {
        if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) return MMSYSERR_INVALPARAM;
        const bool mute = detail<MIXERCONTROLDETAILS_BOOLEAN>(*details, 0)->fValue != 0;
        if (levels.mute.exchange(mute) != mute) notifyControlChange(kMuteControlId);
        return MMSYSERR_NOERROR;
    }
    return MIXERR_INVALCONTROL;
}
