// Questions about the machine: processor counts for the thread start-up's
// processor-affinity policy.
#pragma once

class JSysInfo {
public:
    // 1 or 2: only the two-processor appliance boards answer 2. Computed once.
    static unsigned getPhysicalProcessorCount();
    // Whether the logical processors (the highest processor of the active
    // mask plus one) outnumber the physical ones. Computed once.
    static bool isHyperThreading();
    // The logical processor count as isHyperThreading counts it.
    static unsigned getLogicalProcessorCount();
};
