/* Compiled as strict C99: proves the ABI header is plain C and reports the
 * layout a C compiler gives the records, for comparison with C++. */
#include "ZTCodecInterface.h"

/* A C plug-in must be able to fill a table and an instance record. */
static int probe_release(ZTCIInstance* p) {
    (void)p;
    return ZTCI_RET_OK;
}

size_t ztci_c99_layout(int which) {
    switch (which) {
        case 0: return sizeof(ZTCIInstance);
        case 1: return sizeof(ZTCIAuthInstance);
        case 2: return sizeof(ZTCICommonFunctions);
        case 3: return sizeof(ZTCIVideoInfo);
        case 4: return sizeof(ZTCIAudioInfo);
        case 5: return sizeof(ZTCIRawFrameFormat);
        case 6: return sizeof(ZTCIRawFrame);
        case 7: return sizeof(ZTCIBitstream);
        case 8: return sizeof(ZTCIPacketDescriptor);
        case 9: return offsetof(ZTCIRawFrame, aiPitches);
        case 10: return offsetof(ZTCIInstance, pvOwner);
        case 11: return ZTCI_PACKET_DESCRIPTORS_OFFSET;
        default: return 0;
    }
}

int ztci_c99_release_through_table(void) {
    ZTCICommonFunctions table = {0};
    ZTCIInstance instance = {0};
    table.release = probe_release;
    instance.psCommon = &table;
    instance.dwApiVersion = ZTCI_API_VERSION;
    return instance.psCommon->release(&instance);
}
