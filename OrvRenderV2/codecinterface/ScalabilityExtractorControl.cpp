/*
 * Calls the extractor operations that go straight to the kind table of the wrapped instance. Each
 * function looks the table up anew, passes a null entry to callEntry when there is no instance or
 * table, and runs under guardedEntry. The queries clear the caller's value first and fill it only
 * on a non-negative code.
 */
#include "ScalabilityExtractorControl.h"

namespace zt_ci {

namespace {

const ZTCIScalabilityExtractorFunctions* kindOf(const ScalabilityExtractor& extractor) {
    ZTCIInstance* instance = extractor.getInstance();
    // The cast relies on the instance being a scalability extractor, which the parameter type
    // guarantees only as far as the wrapper was built on the right instance.
    return instance ? static_cast<const ZTCIScalabilityExtractorFunctions*>(instance->psFunctions) : nullptr;
}

}  // namespace

int startExtractor(ScalabilityExtractor& extractor) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* kind = kindOf(extractor);
        return host::callEntry(extractor.getInstance(), kind ? kind->start : nullptr);
    });
}

int stopExtractor(ScalabilityExtractor& extractor) {
    return guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* kind = kindOf(extractor);
        return host::callEntry(extractor.getInstance(), kind ? kind->stop : nullptr);
    });
}

int getMaxAccessLevel(ScalabilityExtractor& extractor, unsigned& level) {
    level = 0;
    // The plug-in writes into a local, so a value it stores before failing never reaches the
    // caller.
    unsigned value = 0;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* kind = kindOf(extractor);
        return host::callEntry(extractor.getInstance(), kind ? kind->getMaxAccessLevel : nullptr, &value);
    });
    if (rc >= 0) level = value;
    return rc;
}

int getNextPictureHint(ScalabilityExtractor& extractor, uint64_t& sequence) {
    sequence = 0;
    uint64_t value = 0;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* kind = kindOf(extractor);
        return host::callEntry(extractor.getInstance(), kind ? kind->getNextPictureHint : nullptr, &value);
    });
    if (rc >= 0) sequence = value;
    return rc;
}

int isRateReduced(ScalabilityExtractor& extractor, bool& reduced) {
    reduced = false;
    unsigned value = 0;
    const int rc = guardedEntry(ZTCI_ERROR_LOCAL, [&]() -> int {
        const auto* kind = kindOf(extractor);
        return host::callEntry(extractor.getInstance(), kind ? kind->isRateReduced : nullptr, &value);
    });
    // The plug-in answers with an unsigned number; 1 and 2 alike become true.
    if (rc >= 0) reduced = value != 0;
    return rc;
}

}  // namespace zt_ci
