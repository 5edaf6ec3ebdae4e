/*
 * Works out which logical processors share a core and a package, and answers with affinity masks.
 * The constructor does all the work through the probe: it reads the counts from CPUID, derives
 * from them how an APIC id splits into package, core and thread, then visits each processor to
 * read its id and file its mask bit in the map. The getters only walk that map, by position and
 * not by id.
 */
#include "processor_topology.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/win_schedule.h"
#include "platform/win_thread.h"

namespace zt_utils {

namespace {

bool systemCpuid(unsigned leaf, unsigned subleaf, unsigned r[4]) {
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
    return true;
#else
    (void)leaf;
    (void)subleaf;
    r[0] = r[1] = r[2] = r[3] = 0;
    return false;
#endif
}

bool systemProcessMask(DWORD_PTR* process, DWORD_PTR* system) {
    return GetProcessAffinityMask(GetCurrentProcess(), process, system) != 0;
}
DWORD_PTR systemGetThreadMask() { return GetThreadAffinityMask(GetCurrentThread()); }
DWORD_PTR systemSetThreadMask(DWORD_PTR mask) { return SetThreadAffinityMask(GetCurrentThread(), mask); }
void systemYield() { Sleep(0); }

// 0 for 0, else the position of the highest set bit plus 1.
unsigned bitWidth(unsigned n) {
    unsigned width = 0;
    while (n) {
        ++width;
        n >>= 1;
    }
    return width;
}

}  // namespace

const TopologyProbe& TopologyProbe::system() {
    static const TopologyProbe probe{&systemCpuid, &systemProcessMask, &systemGetThreadMask, &systemSetThreadMask,
                                     &systemYield};
    return probe;
}

ProcessorTopology::ProcessorTopology(const TopologyProbe& probe) {
    unsigned r[4] = {};
    // Leaving here or at the next check keeps the counts at 1 and the map empty.
    if (!probe.cpuid(0, 0, r)) return;
    m_uHighestLeaf = r[0];
    if (m_uHighestLeaf < 1) return;

    probe.cpuid(1, 0, r);
    const bool multiThreading = (r[3] & (1u << 28)) != 0;
    if (multiThreading) {
        m_uLogicalPerPackage = (r[1] >> 16) & 0xFF;
        if (m_uLogicalPerPackage == 0) m_uLogicalPerPackage = 1;
        // Without leaf 4 the core count stays 1, so all logical processors count as threads of one
        // core.
        if (m_uHighestLeaf >= 4) {
            probe.cpuid(4, 0, r);
            // The field holds the count less one: 7 means 8 cores.
            m_uCoresPerPackage = ((r[0] >> 26) & 0x3F) + 1;
        }
    }

    DWORD_PTR processMask = 0, systemMask = 0;
    if (!probe.getProcessAffinityMask(&processMask, &systemMask) || processMask != systemMask) return;

    // Each part of the id takes as many bits as its highest number needs. With 16 logical
    // processors and 8 cores, perCore is 2, threadBits 1 and coreBits 3; APIC id 27 (binary 11011)
    // is then thread 1 of core 5 in package 1.
    const unsigned perCore = m_uCoresPerPackage ? m_uLogicalPerPackage / m_uCoresPerPackage : 1;
    const unsigned threadBits = bitWidth(perCore ? perCore - 1 : 0);
    const unsigned coreBits = bitWidth(m_uCoresPerPackage - 1);

    // The enumeration moves the calling thread from processor to processor;
    // it gets its own mask back at the end, so that a user-interface thread
    // that started a thread is not left on the last processor.
    const DWORD_PTR previous = probe.getCurrentThreadAffinityMask();
    // The test for 0 ends the loop when the top bit is shifted out, which the comparison cannot do
    // if systemMask has every bit set.
    for (DWORD_PTR mask = 1; mask != 0 && mask <= systemMask; mask <<= 1) {
        if ((systemMask & mask) == 0 || probe.setCurrentThreadAffinityMask(mask) == 0) continue;
        probe.yield();
        // CPUID answers for the processor it runs on, so this read must follow the pinning.
        probe.cpuid(1, 0, r);
        const unsigned apicId = (r[1] >> 24) & 0xFF;
        const unsigned thread = apicId & ((1u << threadBits) - 1);
        const unsigned core = (apicId >> threadBits) & ((1u << coreBits) - 1);
        const unsigned package = apicId >> (threadBits + coreBits);
        m_oMap[package][core][thread] = mask;
    }
    if (previous != 0) probe.setCurrentThreadAffinityMask(previous);
}

unsigned ProcessorTopology::getPackageCount() const {
    return m_oMap.empty() ? 1u : static_cast<unsigned>(m_oMap.size());
}

DWORD_PTR ProcessorTopology::getPackageMask(unsigned index) const {
    // An empty map gives 0 here, although getPackageCount still answers 1.
    DWORD_PTR all = 0;
    unsigned position = 0;
    for (const auto& [id, cores] : m_oMap) {
        DWORD_PTR mask = 0;
        for (const auto& [coreId, threads] : cores)
            for (const auto& [threadId, bit] : threads) mask |= bit;
        // Positions are counted because ids may have gaps: with packages 0 and 2, index 1 means
        // package 2.
        if (position++ == index) return mask;
        all |= mask;
    }
    return all;
}

DWORD_PTR ProcessorTopology::getCoreMask(unsigned packageIndex, unsigned coreIndex) const {
    unsigned position = 0;
    for (const auto& [id, cores] : m_oMap) {
        if (position++ != packageIndex) continue;
        unsigned corePosition = 0;
        for (const auto& [coreId, threads] : cores) {
            if (corePosition++ != coreIndex) continue;
            DWORD_PTR mask = 0;
            for (const auto& [threadId, bit] : threads) mask |= bit;
            return mask;
        }
    }
    return 0;
}

}  // namespace zt_utils
