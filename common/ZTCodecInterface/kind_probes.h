// The counters a kind base publishes as probes: one table per kind, in the
// order of the kind's probe list, from probe name to counter member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZTCodecInterface.h"
#include "ZTProbe.h"

namespace zt_ci {

template <class Kind>
struct CounterProbe {
    const char* name;
    uint32_t Kind::*counter;
};

// The list question adds one i entry per counter, in table order; a
// counter's name stores its value (zero-extended: a count never reads
// negative). Any other name leaves the probe as it is.
template <class Kind, std::size_t N>
void fillCounterProbes(ZTProbe& probe, const Kind& kind, const CounterProbe<Kind> (&table)[N]) {
    if (probe.getName() == ZTProbe::kListName) {
        for (const CounterProbe<Kind>& p : table) probe.addEntry(std::string(1, ZTCI_PROBE_INT64) + p.name);
        return;
    }
    for (const CounterProbe<Kind>& p : table) {
        if (probe.getName() == p.name) {
            probe.setUInt(kind.*(p.counter));
            return;
        }
    }
}

}  // namespace zt_ci
