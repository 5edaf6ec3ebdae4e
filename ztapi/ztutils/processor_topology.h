// The processors of the machine as packages, cores and hardware threads, as
// the processor reports them: CPUID's counts per package and the initial
// APIC id of each logical processor, read while the calling thread runs on
// it. The renderer's build pins its threads to the first package with it
// (JThread, jthreadw.cpp).
//
// Everything the enumeration asks of the processor and the system goes
// through a probe, so that a test can hand it any machine.
#pragma once

#include <map>

#include "platform/win_types.h"

namespace zt_utils {

struct TopologyProbe {
    // CPUID (leaf, sub-leaf) into EAX, EBX, ECX, EDX; false when the
    // processor has no such instruction.
    bool (*cpuid)(unsigned leaf, unsigned subleaf, unsigned registers[4]);
    // The process's and the system's masks; false on failure.
    bool (*getProcessAffinityMask)(DWORD_PTR* process, DWORD_PTR* system);
    // The calling thread's mask now; 0 on failure.
    DWORD_PTR (*getCurrentThreadAffinityMask)();
    // Pins the calling thread; the previous mask, 0 on failure.
    DWORD_PTR (*setCurrentThreadAffinityMask)(DWORD_PTR mask);
    // Gives the processor up, so that a pinned thread moves at once.
    void (*yield)();

    // This machine's.
    static const TopologyProbe& system();
};

class ProcessorTopology {
public:
    // Enumerates (never fails): missing CPUID leaves, or process and system
    // masks that differ, give an empty map, counted as one package. The
    // calling thread runs on each logical processor in turn and is given its
    // previous mask back afterwards.
    explicit ProcessorTopology(const TopologyProbe& probe = TopologyProbe::system());

    // Distinct package ids found, at least 1.
    unsigned getPackageCount() const;
    // The OR of the masks of the package at that position in ascending id
    // order; the OR of every package's past the end.
    DWORD_PTR getPackageMask(unsigned index) const;
    // The OR of the hardware threads of the core at coreIndex of that
    // package, 0 when there is no such core.
    DWORD_PTR getCoreMask(unsigned packageIndex, unsigned coreIndex) const;

    unsigned getLogicalPerPackage() const { return m_uLogicalPerPackage; }
    unsigned getCoresPerPackage() const { return m_uCoresPerPackage; }

    // package id -> core id -> hardware-thread id -> mask bit.
    using Map = std::map<unsigned, std::map<unsigned, std::map<unsigned, DWORD_PTR>>>;
    const Map& getMap() const { return m_oMap; }

private:
    unsigned m_uHighestLeaf = 0;
    unsigned m_uLogicalPerPackage = 1;
    unsigned m_uCoresPerPackage = 1;
    Map m_oMap;
};

}  // namespace zt_utils
