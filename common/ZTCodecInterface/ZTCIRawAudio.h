/*
 * The raw audio records an audio decoder or encoder shares with its host:
 * the format of one frame's buffer and the frame itself.  The audio tables
 * pass them as void* (ZTCodecInterface.h); this is their layout, binding on
 * both sides.  Plain C, as the ABI header.
 */
#ifndef ZT_CI_RAW_AUDIO_H
#define ZT_CI_RAW_AUDIO_H

#include "ZTCodecInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "NON&": the host's value for no format. */
#define ZTCI_AUDIO_FORMAT_NONE ZTCI_FOURCC('N', 'O', 'N', '&')

/* What the host allocates for one frame: dwSamplingsPerFrame x
 * dwNumberOfChannels x dwBytesPerSample bytes (plus dwAlignment). */
typedef struct ZTCIRawAudioFrameFormat {
    uint32_t dwFormat;            /* left as the host set it by the audio plug-ins */
    uint32_t dwSamplingsPerFrame; /* per channel */
    uint32_t dwNumberOfChannels;
    uint32_t dwBytesPerSample; /* bits per sample / 8 */
    uint32_t dwReserved;       /* 1 */
    uint32_t dwAlignment;      /* of the buffer in bytes; 1 */
} ZTCIRawAudioFrameFormat;

/* One frame of interleaved samples, owned by the host. */
typedef struct ZTCIRawAudioFrame {
    uint64_t qwTimestamp;
    uint16_t wSystemFlags;
    uint16_t wFlags; /* as a bitstream's; ZTCI_PICFLAG_EMPTY: no samples */
    uint32_t dwFormat;
    uint32_t dwSamplings; /* per channel, held in the buffer */
    uint32_t dwChannels;
    uint32_t dwSampleSize; /* decoders write bits per sample; encoders read bytes per sample */
    uint32_t dwReserved;
    uint8_t* pData;
} ZTCIRawAudioFrame;

ZTCI_CHECK_SIZE(ZTCIRawAudioFrameFormat, 24);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrameFormat, dwSamplingsPerFrame, 4);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrameFormat, dwBytesPerSample, 12);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrameFormat, dwAlignment, 20);
ZTCI_CHECK_SIZE(ZTCIRawAudioFrame, 40);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, wSystemFlags, 8);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, wFlags, 10);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, dwFormat, 12);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, dwSamplings, 16);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, dwChannels, 20);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, dwSampleSize, 24);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, dwReserved, 28);
ZTCI_CHECK_OFFSET(ZTCIRawAudioFrame, pData, 32);

#ifdef __cplusplus
}
#endif

#endif /* ZT_CI_RAW_AUDIO_H */
