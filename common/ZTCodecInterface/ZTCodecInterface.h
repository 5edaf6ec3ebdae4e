/*
 * The codec-interface plug-in ABI: the only contract between a host and a
 * codec plug-in module.  Plain C (it compiles as C99 and as C++); nothing but
 * flat records, tables of entry points, codes and NUL-terminated texts.
 *
 * Conventions
 *   - Every entry takes the instance record first and returns a signed 32-bit
 *     code: ZTCI_RET_* (>= 0) or ZTCI_ERROR_* (< 0).
 *   - Records are little-endian, stamped with ZTCI_API_VERSION, and keep their
 *     texts behind a fixed header, found by byte offsets from the record start.
 *   - Whatever an instance hands out stays owned by the instance; whatever the
 *     host passes in stays the host's.  No exception ever crosses an entry.
 *
 * 64-bit layout
 *   The records were first laid out for a 32-bit process, with 32-bit
 *   pointers.  This build targets x86-64 (LP64), so every field that carries
 *   an address is 8 bytes wide and aligned to 8; fields without addresses keep
 *   their 32-bit offsets:
 *     ZTCIInstance          7 slots: szName 0, psCommon 8, psInfoFunctions 16,
 *                           psFunctions 24, dwApiVersion 32, dwReserved 36,
 *                           pvOwner 40; 48 bytes.
 *     ZTCIAuthInstance      6 slots: szName 0, psCommon 8, psFunctions 16,
 *                           dwApiVersion 24, dwReserved 28, pvOwner 32; 40 bytes.
 *     tables of entries     one 8-byte function pointer per entry
 *                           (ZTCICommonFunctions: 11 entries, 88 bytes).
 *     ZTCIRawFrame          apPlanes at 32 (3 x 8), aiPitches at 56 (3 x 4),
 *                           4 bytes of tail padding; 72 bytes.
 *     ZTCIPacketDescriptor  {u64 address, u32 size, u32 layer}; 16 bytes.
 *     ZTCIBitstream         the 48-byte header is unchanged; the data union
 *                           begins at 48, so sizeof(ZTCIBitstream) is 72 (one
 *                           packet descriptor inside the union).
 *   Records without addresses (ZTCIVideoInfo 88, ZTCIAudioInfo 36,
 *   ZTCIRawFrameFormat 40, the substream descriptor 8) keep their sizes, and
 *   wire forms (the bitstream header in network order) stay byte-exact.
 *   Sizes that depend on the layout are written in terms of sizeof() below
 *   (ZTCI_PACKET_BITSTREAM_SIZE and friends); nobody should hard-code them.
 */
#ifndef ZT_CODEC_INTERFACE_H
#define ZT_CODEC_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- compile-time checks usable from C99, C11 and C++ ------------------ */
#if defined(__cplusplus)
#define ZTCI_STATIC_ASSERT(cond, tag) static_assert(cond, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZTCI_STATIC_ASSERT(cond, tag) _Static_assert(cond, #tag)
#else
#define ZTCI_STATIC_ASSERT(cond, tag) typedef char ztci_assert_##tag[(cond) ? 1 : -1]
#endif

ZTCI_STATIC_ASSERT(sizeof(void*) == 8, layout_is_lp64);

/* A FourCC as a little-endian word: the first character is the lowest byte. */
#define ZTCI_FOURCC(a, b, c, d)                                                                \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

/* ---- API version -------------------------------------------------------- */
/* Major version in the high 16 bits, minor in the low 16 bits.  Also the
 * version stamped into every flat record. */
#define ZTCI_API_VERSION 0x00010000u
#define ZTCI_API_MAJOR_MASK 0xFFFF0000u

/* ---- return codes ------------------------------------------------------- */
#define ZTCI_RET_OK 0
#define ZTCI_RET_PICTURE 1
#define ZTCI_RET_STREAM 2
#define ZTCI_RET_PREROLL 3
#define ZTCI_RET_SKIP 4
#define ZTCI_RET_DROP 5
#define ZTCI_RET_VIDEO_INFO_CHANGE 6
#define ZTCI_RET_AUDIO_INFO_CHANGE 7
#define ZTCI_RET_EXTRACT_RESET 8
#define ZTCI_RET_FUTURE_INFO 9
#define ZTCI_RET_TRANSITION_STREAM 10
#define ZTCI_RET_MISS_DATA 11

#define ZTCI_ERROR_NOT_SUPPORTED (-1)
#define ZTCI_ERROR_WRONG_PARAM (-2)
#define ZTCI_ERROR_NOT_AVAILABLE (-3)
#define ZTCI_ERROR_NO_SPACE (-4)
#define ZTCI_ERROR_ILL_DATA (-5)
#define ZTCI_ERROR_NO_DATA (-6)
#define ZTCI_ERROR_LOCAL (-7)
#define ZTCI_ERROR_RESTART (-8)
#define ZTCI_ERROR_FATAL (-9)
#define ZTCI_ERROR_SZ_TOO_LARGE (-10)
#define ZTCI_ERROR_SZ_TOO_SMALL (-11)
#define ZTCI_ERROR_SZ_NO_MULT (-12)
#define ZTCI_ERROR_BAD_INTERLACE (-13)
#define ZTCI_ERROR_BAD_PPS (-14)
#define ZTCI_ERROR_BAD_FORMAT (-15)
#define ZTCI_ERROR_MISS_LAST_GROUP (-16)
#define ZTCI_ERROR_TOO_MANY_GROUPS (-17)
#define ZTCI_ERROR_WRONG_VERSION (-18)
#define ZTCI_ERROR_WRONG_PICTURE (-19)
#define ZTCI_ERROR_EMPTY_PIPE (-20)
#define ZTCI_ERROR_NO_PROBE_VALUE (-21)
#define ZTCI_ERROR_NO_CFG_PARAMS (-22)
#define ZTCI_ERROR_NODES_NO_MATCH (-23)

/* ---- states (single bits, so that admissible states form a mask) -------- */
#define ZTCI_ST_NOT_INITIALIZED 0x1u
#define ZTCI_ST_NOT_SETUP 0x2u
#define ZTCI_ST_NO_NODE 0x4u
#define ZTCI_ST_READY 0x8u
#define ZTCI_ST_RUNNING 0x10u
#define ZTCI_ST_IN_PIPE 0x20u
#define ZTCI_ST_ERROR 0x10000u
#define ZTCI_ST_RESTART 0x20000u

/* ---- interlace values ---------------------------------------------------- */
#define ZTCI_NOT_INITIALIZED_INTERLACE 0
#define ZTCI_TOP_FIELD 10
#define ZTCI_BOTTOM_FIELD 11
#define ZTCI_SEPARATE_FIELDS 19
#define ZTCI_TWO_FIELDS_TOP_FIRST 20
#define ZTCI_TWO_FIELDS_BOTTOM_FIRST 21
#define ZTCI_PROGRESSIVE 100
#define ZTCI_DOUBLE_PROGRESSIVE 200

/* ---- colour formats (FourCC words) -------------------------------------- */
#define ZTCI_IYUV ZTCI_FOURCC('I', 'Y', 'U', 'V')
#define ZTCI_YU16 ZTCI_FOURCC('Y', 'U', '1', '6')
#define ZTCI_YUV9 ZTCI_FOURCC('Y', 'U', 'V', '9')
#define ZTCI_Y800 ZTCI_FOURCC('Y', '8', '0', '0')
#define ZTCI_YUY2 ZTCI_FOURCC('Y', 'U', 'Y', '2')
#define ZTCI_Y41P ZTCI_FOURCC('Y', '4', '1', 'P')
#define ZTCI_RGB24 ZTCI_FOURCC('R', 'G', 'B', '3')
#define ZTCI_RGB32 ZTCI_FOURCC('R', 'G', 'B', '4')
#define ZTCI_BGR24 ZTCI_FOURCC('B', 'G', 'R', '3')
#define ZTCI_BGR32 ZTCI_FOURCC('B', 'G', 'R', '4')
#define ZTCI_WINDOWS_BGR24 ZTCI_FOURCC('b', 'g', 'r', '3') /* rows bottom-up */
#define ZTCI_WINDOWS_BGR32 ZTCI_FOURCC('b', 'g', 'r', '4') /* rows bottom-up */
#define ZTCI_NOT_INITIALIZED_COLOR ZTCI_FOURCC('N', 'O', 'N', 'E')

/* ---- bitstream data formats ---------------------------------------------- */
#define ZTCI_FMT_PACKET ZTCI_FOURCC('P', 'K', 'T', '_')       /* 0x5F544B50 */
#define ZTCI_FMT_SUBSTREAM ZTCI_FOURCC('s', 'u', 'b', 's')    /* 0x73627573 */
#define ZTCI_FMT_PADDEDLINEAR ZTCI_FOURCC('l', 'i', 'n', 'p') /* 0x706E696C */
#define ZTCI_FMT_CHUNKED ZTCI_FOURCC('c', 'h', 'n', 'k')      /* 0x6B6E6863 */
#define ZTCI_FMT_NONE ZTCI_FOURCC('N', 'O', 'N', '_')         /* 0x5F4E4F4E */

#define ZTCI_PADDED_LINEAR_PADDING_SIZE 8
#define ZTCI_CHUNKED_BITSTREAM_FLAG_LINEAR 1u

/* Picture flags of a bitstream header (wFlags). */
#define ZTCI_PICFLAG_T 0x1u
#define ZTCI_PICFLAG_I 0x2u
#define ZTCI_PICFLAG_KEY 0x3u /* both T and I: a key picture */
#define ZTCI_PICFLAG_P 0x4u
#define ZTCI_PICFLAG_EMPTY 0x8u /* exactly this value marks an empty picture */

/* ---- records crossing the boundary --------------------------------------- */

/* Flat description of a video stream: an 88-byte header, then the MIME type,
 * the packetized format and the XML stream parameters, each NUL-terminated,
 * at the byte offsets below (counted from the record start). */
typedef struct ZTCIVideoInfo {
    uint32_t dwVideoInfoSize; /* whole record, texts included */
    uint32_t dwVersion;
    uint32_t dwFrameWidth;
    uint32_t dwFrameHeight;
    uint32_t dwPictureRateNum;
    uint32_t dwPictureRateDen;
    uint32_t dwNomMaxBitstreamSize;
    int32_t eInterlace;
    uint32_t dwOrigPARNum;
    uint32_t dwOrigPARDen;
    uint32_t dwOrigVisLeft;
    uint32_t dwOrigVisTop;
    uint32_t dwOrigVisWidth;
    uint32_t dwOrigVisHeight;
    uint32_t dwMaxNonDisposableAccLvl;
    uint32_t dwStreamIndexStep;
    int32_t iGDRPeriod; /* -1: none */
    uint32_t dwDecoderPipe;
    uint32_t dwTimeReversed;
    uint32_t dwMIMETypeOff;
    uint32_t dwPacketizedFormatOff;
    uint32_t dwXMLStreamParamsOff;
} ZTCIVideoInfo;

/* Flat description of an audio stream: a 36-byte header and three texts, as
 * for video. */
typedef struct ZTCIAudioInfo {
    uint32_t dwAudioInfoSize;
    uint32_t dwVersion;
    uint32_t dwSamplingRate;
    uint16_t wBitsPerSample;
    uint16_t wNumberOfChannels;
    uint32_t dwSamplingsPerFrame;
    uint32_t dwNomMaxBitstreamSize;
    uint32_t dwMIMETypeOff;
    uint32_t dwPacketizedFormatOff;
    uint32_t dwXMLStreamParamsOff;
} ZTCIAudioInfo;

/* What buffers an instance needs for one picture. */
typedef struct ZTCIRawFrameFormat {
    uint32_t dwFormat;         /* colour FourCC; ZTCI_NOT_INITIALIZED_COLOR when unset */
    uint32_t dwNbBuffers;      /* 1, or 2 when the picture comes as two fields */
    uint32_t dwWidth;          /* pixels */
    uint32_t dwHeight;         /* lines of one buffer */
    uint32_t adwMinAlign[3];   /* per-plane alignments in bytes (1 = none) */
    uint32_t adwAllocAlign[3]; /* alignments of buffers the library allocates */
} ZTCIRawFrameFormat;

/* One raw picture buffer with up to three planes. */
typedef struct ZTCIRawFrame {
    uint64_t qwTimestamp;
    uint16_t wSystemFlags;
    uint16_t wFlags;
    uint32_t dwFormat;
    uint32_t dwFieldType; /* 0 whole frame, 1 top field, 2 bottom field */
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved; /* 0; not read */
    uint8_t* apPlanes[3];
    int32_t aiPitches[3]; /* signed: negative means rows stored bottom-up */
} ZTCIRawFrame;

/* One entry of a packet list.  The address is the packet's first byte, in
 * this process's memory, inside or outside the record. */
typedef struct ZTCIPacketDescriptor {
    uint64_t qwData;
    uint32_t dwSize;
    uint32_t dwLayer;
} ZTCIPacketDescriptor;

/* One entry of a substream list: an offset from the record start. */
typedef struct ZTCISubstreamDescriptor {
    uint32_t dwOffset;
    uint32_t dwSize;
} ZTCISubstreamDescriptor;

typedef struct ZTCIPacketList {
    uint32_t dwNumPackets;
    uint32_t dwTotalPacketSize;
    ZTCIPacketDescriptor asPacket[1]; /* as many as the record has room for */
} ZTCIPacketList;

typedef struct ZTCISubstreamList {
    uint32_t dwNumPackets;
    uint32_t dwTotalPacketSize;
    ZTCISubstreamDescriptor asSubstreams[1];
} ZTCISubstreamList;

typedef struct ZTCIPaddedLinear {
    uint32_t dwSize;   /* N bytes of picture follow, then 8 zero bytes */
    uint8_t abData[4]; /* at least room for the start of the data */
} ZTCIPaddedLinear;

typedef struct ZTCIChunked {
    uint32_t adwWords[3]; /* 0, 0, the flags given at allocation */
} ZTCIChunked;

/* A coded picture or audio frame: a 48-byte header and a data area whose
 * layout dwFormat names, starting dwDataOffset bytes from the record start. */
typedef struct ZTCIBitstream {
    uint64_t qwTimestamp; /* microseconds */
    uint16_t wSystemFlags;
    uint16_t wFlags;
    uint32_t dwFormat;
    uint32_t dwVersion;
    uint32_t dwRate;
    uint32_t dwAllocatedSize; /* whole record, header included */
    uint32_t dwDataOffset;    /* 48, or 0 for a header-only record */
    uint64_t qwSequenceNumber;
    uint32_t dwReference;
    uint32_t dwPictureType;
    union {
        ZTCIPacketList sPacket;
        ZTCISubstreamList sSubstream;
        ZTCIPaddedLinear sLinear;
        ZTCIChunked sChunked;
    } sData;
} ZTCIBitstream;

/* Bytes of the bitstream header proper (every format's data area follows). */
#define ZTCI_BITSTREAM_HEADER_SIZE ((uint32_t)offsetof(ZTCIBitstream, sData))
/* Where the first packet descriptor lies (list head of two words before it). */
#define ZTCI_PACKET_DESCRIPTORS_OFFSET ((uint32_t)(offsetof(ZTCIBitstream, sData) + offsetof(ZTCIPacketList, asPacket)))
#define ZTCI_SUBSTREAM_DESCRIPTORS_OFFSET \
    ((uint32_t)(offsetof(ZTCIBitstream, sData) + offsetof(ZTCISubstreamList, asSubstreams)))
/* Smallest record holding a packet list of n (>= 1) descriptors. */
#define ZTCI_PACKET_BITSTREAM_MIN_SIZE(n) ((uint32_t)(sizeof(ZTCIBitstream) + ((n)-1u) * sizeof(ZTCIPacketDescriptor)))
/* Smallest record holding a substream list of n descriptors. */
#define ZTCI_SUBSTREAM_BITSTREAM_MIN_SIZE(n) \
    ((uint32_t)(ZTCI_SUBSTREAM_DESCRIPTORS_OFFSET + (n) * sizeof(ZTCISubstreamDescriptor)))
/* Records made by the library's creators. */
#define ZTCI_PACKET_BITSTREAM_SIZE(dataSize, n) \
    ((uint32_t)((dataSize) + (n) * sizeof(ZTCIPacketDescriptor) + sizeof(ZTCIBitstream)))
#define ZTCI_SUBSTREAM_BITSTREAM_SIZE(dataSize, n) \
    ((uint32_t)((dataSize) + (n) * sizeof(ZTCISubstreamDescriptor) + ZTCI_BITSTREAM_HEADER_SIZE + 16u))
#define ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(n) ((uint32_t)((n) + ZTCI_BITSTREAM_HEADER_SIZE + 16u))
#define ZTCI_CHUNKED_BITSTREAM_SIZE(n) ((uint32_t)((n) + ZTCI_BITSTREAM_HEADER_SIZE + 32u))

/* Authenticated byte ranges of a picture; laid out by the authentication
 * segments code, known here only by name. */
typedef struct ZTCIAuthSegments ZTCIAuthSegments;

/* ---- instances and tables ------------------------------------------------ */
typedef struct ZTCIInstance ZTCIInstance;
typedef struct ZTCIAuthInstance ZTCIAuthInstance;

typedef struct ZTCICommonFunctions {
    int (*getProbeList)(ZTCIInstance* p, const char** ppszList);
    int (*getProbeSize)(ZTCIInstance* p, const char* szName, unsigned* pdwSize);
    int (*getProbeValue)(ZTCIInstance* p, const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer);
    int (*release)(ZTCIInstance* p);
    int (*getState)(ZTCIInstance* p, unsigned* pdwState);
    int (*getLastError)(ZTCIInstance* p, const char** ppszText);
    int (*getSetupSchema)(ZTCIInstance* p, const char** ppszSchema);
    int (*getSetup)(ZTCIInstance* p, const char** ppszSetup);
    int (*setup)(ZTCIInstance* p, const char* szSetup);
    int (*initVideo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo); /* video kinds only */
    int (*initAudio)(ZTCIInstance* p, const ZTCIAudioInfo* psInfo); /* audio kinds only */
} ZTCICommonFunctions;

typedef struct ZTCIVideoCommonFunctions {
    int (*getOutputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo** ppsInfo);
} ZTCIVideoCommonFunctions;

typedef struct ZTCIAudioCommonFunctions {
    int (*getOutputAudioInfo)(ZTCIInstance* p, const ZTCIAudioInfo** ppsInfo);
} ZTCIAudioCommonFunctions;

typedef struct ZTCIVideoDecoderFunctions {
    int (*getFrameFormat)(ZTCIInstance* p, ZTCIRawFrameFormat* psFormat);
    int (*start)(ZTCIInstance* p);
    int (*stop)(ZTCIInstance* p);
    int (*setOutputRawFrame)(ZTCIInstance* p, ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond);
    int (*decodePicture)(ZTCIInstance* p, const ZTCIBitstream* psIn);
    int (*setRegion)(ZTCIInstance* p, int iLeft, int iTop, int iWidth, int iHeight);
    int (*getRegion)(ZTCIInstance* p, int* piLeft, int* piTop, int* piWidth, int* piHeight);
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIVideoDecoderFunctions;

typedef struct ZTCIPacketizerFunctions {
    int (*packetize)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
    int (*getOutBitstreamAllocSize)(ZTCIInstance* p, unsigned* pdwSize);
} ZTCIPacketizerFunctions;

typedef struct ZTCIUnpacketizerFunctions {
    int (*unpacketize)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
    int (*reserved2)(ZTCIInstance* p, void* pv); /* answered ZTCI_ERROR_NOT_AVAILABLE */
} ZTCIUnpacketizerFunctions;

typedef struct ZTCIScalabilityExtractorFunctions {
    int (*start)(ZTCIInstance* p);
    int (*stop)(ZTCIInstance* p);
    int (*extractStream)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    int (*getNodesSupported)(ZTCIInstance* p, const char* szRangeXml, const char** ppszNodesXml);
    int (*setNodes)(ZTCIInstance* p, const char* szNodesXml);
    int (*getNodesSet)(ZTCIInstance* p, const char** ppszNodesXml);
    int (*getMaxAccessLevel)(ZTCIInstance* p, unsigned* pdwLevel);
    int (*getNextPictureHint)(ZTCIInstance* p, uint64_t* pqwSequence);
    int (*isRateReduced)(ZTCIInstance* p, unsigned* pdwReduced);
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIScalabilityExtractorFunctions;

typedef struct ZTCIConstrainedExtractorFunctions {
    int (*start)(ZTCIInstance* p);
    int (*stop)(ZTCIInstance* p);
    int (*extractStream)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    int (*setConstraints)(ZTCIInstance* p, int iBandwidth, int iBurstBits, int iRateNum, int iRateDen, int iSpeed);
    int (*getMaxAccessLevel)(ZTCIInstance* p, unsigned* pdwLevel);
    int (*getNextPictureHint)(ZTCIInstance* p, uint64_t* pqwSequence);
    int (*getPipeDelay)(ZTCIInstance* p, unsigned* pdwDelay);
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIConstrainedExtractorFunctions;

typedef struct ZTCIAuthHelperFunctions {
    int (*getNodesSupported)(ZTCIAuthInstance* p, const char* szRangeXml, const char** ppszNodesXml);
    int (*processParameters)(ZTCIAuthInstance* p, void* pvFirst, void* pvSecond);
    int (*processPicture)(ZTCIAuthInstance* p, const ZTCIBitstream* psIn, ZTCIAuthSegments** ppsSegments);
    int (*getSegmentationVersion)(ZTCIAuthInstance* p, unsigned* pdwVersion);
} ZTCIAuthHelperFunctions;

/* The audio kinds pass their raw audio frame format and frames as opaque
 * records of their own medium. */
typedef struct ZTCIAudioDecoderFunctions {
    int (*getFrameFormat)(ZTCIInstance* p, void* pvFormat);
    int (*start)(ZTCIInstance* p);
    int (*stop)(ZTCIInstance* p);
    int (*setOutputRawFrame)(ZTCIInstance* p, void* pvFrame);
    int (*decodeFrame)(ZTCIInstance* p, const ZTCIBitstream* psIn);
    int (*setInputAudioInfo)(ZTCIInstance* p, const ZTCIAudioInfo* psInfo);
} ZTCIAudioDecoderFunctions;

typedef struct ZTCIAudioEncoderFunctions {
    int (*getFrameFormat)(ZTCIInstance* p, void* pvFormat);
    int (*start)(ZTCIInstance* p);
    int (*stop)(ZTCIInstance* p);
    int (*setInputRawFrame)(ZTCIInstance* p, void* pvFrame);
    int (*reserved4)(ZTCIInstance* p, void* pvFirst, void* pvSecond);
    int (*encodeFrame)(ZTCIInstance* p, ZTCIBitstream* psOut);
    int (*reserved6)(ZTCIInstance* p, void* pv);
} ZTCIAudioEncoderFunctions;

typedef struct ZTCIRawConverterFunctions {
    int (*getFrameFormats)(ZTCIInstance* p, ZTCIRawFrameFormat* psIn, ZTCIRawFrameFormat* psOut);
    int (*setInputFrameBuffer)(ZTCIInstance* p, ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond);
    int (*setOutputFrameBuffer)(ZTCIInstance* p, ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond);
    int (*convert)(ZTCIInstance* p);
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIRawConverterFunctions;

/* The record a factory hands out (video and audio kinds).  It lives inside
 * the implementing object; the host never writes to it nor frees it and
 * reads only the name and the three table pointers. */
struct ZTCIInstance {
    const char* szName;
    const ZTCICommonFunctions* psCommon;
    const void* psInfoFunctions; /* ZTCIVideoCommonFunctions or ZTCIAudioCommonFunctions */
    const void* psFunctions;     /* the kind's table */
    uint32_t dwApiVersion;
    uint32_t dwReserved;
    void* pvOwner; /* the implementing object, opaque to the host */
};

/* The authentication helper's record: it has no info table, so every later
 * slot moves up by one. */
struct ZTCIAuthInstance {
    const char* szName;
    const ZTCICommonFunctions* psCommon;
    const ZTCIAuthHelperFunctions* psFunctions;
    uint32_t dwApiVersion;
    uint32_t dwReserved;
    void* pvOwner;
};

/* ---- exports of a plug-in module ------------------------------------------ */
/* Every factory hands out a ZTCIInstance*; for an authentication helper it
 * points at the six-slot ZTCIAuthInstance, which the host reads as such. */
typedef int (*ZTCIVideoDecoderFactoryFn)(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance);
typedef int (*ZTCIPacketizerFactoryFn)(const char* szMIMEType, const char* szMode, unsigned dwApiVersion,
                                       ZTCIInstance** ppInstance);
typedef int (*ZTCIUnpacketizerFactoryFn)(const char* szMIMEType, const char* szMode, unsigned dwApiVersion,
                                         ZTCIInstance** ppInstance);
typedef int (*ZTCIScalabilityExtractorFactoryFn)(const char* szMIMEType, unsigned dwApiVersion,
                                                 ZTCIInstance** ppInstance);
typedef int (*ZTCIConstrainedExtractorFactoryFn)(const char* szMIMEType, unsigned dwApiVersion,
                                                 ZTCIInstance** ppInstance);
typedef int (*ZTCIAuthHelperFactoryFn)(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance);
typedef int (*ZTCIAudioDecoderFactoryFn)(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance);
typedef int (*ZTCIAudioEncoderFactoryFn)(const char* szMIMEType, unsigned dwApiVersion, ZTCIInstance** ppInstance);
typedef int (*ZTCIRawConverterFactoryFn)(unsigned dwInFourCC, int eInInterlace, unsigned dwOutFourCC, int eOutInterlace,
                                         unsigned dwApiVersion, ZTCIInstance** ppInstance);
typedef int (*ZTCIGetSupportedTypesFn)(const char*** pppTypes);
typedef int (*ZTCIGetDLLVersionFn)(unsigned short awVersion[4]);
typedef int (*ZTCIGetReleaseDescriptionFn)(const char** pszText);

/* Export names, as the host looks them up. */
#define ZTCI_EXPORT_VIDEO_DECODER_FACTORY "ZTCIVideoDecoderFactory"
#define ZTCI_EXPORT_VIDEO_ENCODER_FACTORY "ZTCIVideoEncoderFactory"
#define ZTCI_EXPORT_PACKETIZER_FACTORY "ZTCIPacketizerFactory"
#define ZTCI_EXPORT_UNPACKETIZER_FACTORY "ZTCIUnpacketizerFactory"
#define ZTCI_EXPORT_SCALABILITY_EXTRACTOR_FACTORY "ZTCIScalabilityExtractorFactory"
#define ZTCI_EXPORT_CONSTRAINED_EXTRACTOR_FACTORY "ZTCIConstrainedExtractorFactory"
#define ZTCI_EXPORT_AUTH_HELPER_FACTORY "ZTCIAuthHelperFactory"
#define ZTCI_EXPORT_AUDIO_AUTH_HELPER_FACTORY "ZTCIAudioAuthHelperFactory"
#define ZTCI_EXPORT_SDP_HELPER_FACTORY "ZTCISDPHelperFactory"
#define ZTCI_EXPORT_AUDIO_SDP_HELPER_FACTORY "ZTCIAudioSDPHelperFactory"
#define ZTCI_EXPORT_AUDIO_DECODER_FACTORY "ZTCIAudioDecoderFactory"
#define ZTCI_EXPORT_AUDIO_ENCODER_FACTORY "ZTCIAudioEncoderFactory"
#define ZTCI_EXPORT_AUDIO_PACKETIZER_FACTORY "ZTCIAudioPacketizerFactory"
#define ZTCI_EXPORT_AUDIO_UNPACKETIZER_FACTORY "ZTCIAudioUnpacketizerFactory"
#define ZTCI_EXPORT_RAW_CONVERTER_FACTORY "ZTCIRawConverterFactory"
#define ZTCI_EXPORT_RAW_AUDIO_CONVERTER_FACTORY "ZTCIRawAudioConverterFactory"
#define ZTCI_EXPORT_GET_SUPPORTED_TYPES "ZTCIGetSupportedTypes"
#define ZTCI_EXPORT_GET_DLL_VERSION "ZTCIGetDLLVersion"
#define ZTCI_EXPORT_GET_RELEASE_DESCRIPTION "ZTCIGetReleaseDescription"

/* Kinds and modes of the announced type strings ("kind[/mode]/MIME type"). */
#define ZTCI_KIND_DECODER "decoder"
#define ZTCI_KIND_ENCODER "encoder"
#define ZTCI_KIND_PACKETIZER "packetizer"
#define ZTCI_KIND_UNPACKETIZER "unpacketizer"
#define ZTCI_KIND_SCALABILITY_EXTRACTOR "scalabilityextractor"
#define ZTCI_KIND_CONSTRAINED_EXTRACTOR "constrainedextractor"
#define ZTCI_KIND_AUTH_HELPER "authhelper"
#define ZTCI_MODE_LINEAR "linear"
#define ZTCI_MODE_ZTSP "ztsp"

/* Probe type letters of a probe list entry, and the kind bases' probe names. */
#define ZTCI_PROBE_BOOL 'b'
#define ZTCI_PROBE_DOUBLE 'd'
#define ZTCI_PROBE_INT64 'i'
#define ZTCI_PROBE_STRING 's'
#define ZTCI_PROBE_PICTURE 'p'
#define ZTCI_PROBE_UNKNOWN 'x'
#define ZTCI_PROBE_NR_INPUT_PICS "wKAR_ztci_Nr_Input_Pics"
#define ZTCI_PROBE_NR_EMPTY_PICS "wKAR_ztci_Nr_Empty_Pics"
#define ZTCI_PROBE_NR_CORRUPTED_PICS "wKAR_ztci_Nr_Corrupted_Pics"
#define ZTCI_PROBE_NR_RESTARTS "wKAR_ztci_Nr_Restarts"
#define ZTCI_PROBE_NR_IN_EMPTY_PICS "wKAR_ztci_Nr_In_Empty_Pics"
#define ZTCI_PROBE_NR_IN_OMITTED_PICS "wKAR_ztci_Nr_In_Omitted_Pics"
#define ZTCI_PROBE_NR_SKIPPED_PICS "wKAR_ztci_Nr_Skipped_Pics"
#define ZTCI_PROBE_NR_DROPPED_PICS "wKAR_ztci_Nr_Dropped_Pics"
#define ZTCI_PROBE_NR_CONCEALED_PICS "wKAR_ztci_Nr_Concealed_Pics"
#define ZTCI_PROBE_NR_RESTART_PICS "wKAR_ztci_Nr_Restart_Pics"
#define ZTCI_PROBE_CODED_PIC_SIZE "wKAR_ztci_Coded_Pic_Size_nby"
#define ZTCI_PROBE_PROCESSING_TIME "wKAR_ztci_Processing_Time_us"

/* ---- layout checks ---------------------------------------------------------- */
#define ZTCI_CHECK_OFFSET(type, field, off) ZTCI_STATIC_ASSERT(offsetof(type, field) == (off), type##_##field##_offset)
#define ZTCI_CHECK_SIZE(type, size) ZTCI_STATIC_ASSERT(sizeof(type) == (size), type##_size)

ZTCI_CHECK_SIZE(ZTCIVideoInfo, 88);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwVersion, 4);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwFrameWidth, 8);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwFrameHeight, 12);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwPictureRateNum, 16);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwPictureRateDen, 20);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwNomMaxBitstreamSize, 24);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, eInterlace, 28);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwOrigPARNum, 32);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwOrigPARDen, 36);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwOrigVisLeft, 40);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwOrigVisTop, 44);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwOrigVisWidth, 48);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwOrigVisHeight, 52);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwMaxNonDisposableAccLvl, 56);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwStreamIndexStep, 60);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, iGDRPeriod, 64);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwDecoderPipe, 68);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwTimeReversed, 72);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwMIMETypeOff, 76);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwPacketizedFormatOff, 80);
ZTCI_CHECK_OFFSET(ZTCIVideoInfo, dwXMLStreamParamsOff, 84);

ZTCI_CHECK_SIZE(ZTCIAudioInfo, 36);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwVersion, 4);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwSamplingRate, 8);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, wBitsPerSample, 12);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, wNumberOfChannels, 14);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwSamplingsPerFrame, 16);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwNomMaxBitstreamSize, 20);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwMIMETypeOff, 24);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwPacketizedFormatOff, 28);
ZTCI_CHECK_OFFSET(ZTCIAudioInfo, dwXMLStreamParamsOff, 32);

ZTCI_CHECK_SIZE(ZTCIRawFrameFormat, 40);
ZTCI_CHECK_OFFSET(ZTCIRawFrameFormat, dwNbBuffers, 4);
ZTCI_CHECK_OFFSET(ZTCIRawFrameFormat, dwWidth, 8);
ZTCI_CHECK_OFFSET(ZTCIRawFrameFormat, dwHeight, 12);
ZTCI_CHECK_OFFSET(ZTCIRawFrameFormat, adwMinAlign, 16);
ZTCI_CHECK_OFFSET(ZTCIRawFrameFormat, adwAllocAlign, 28);

ZTCI_CHECK_SIZE(ZTCIRawFrame, 72);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, wSystemFlags, 8);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, wFlags, 10);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, dwFormat, 12);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, dwFieldType, 16);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, dwWidth, 20);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, dwHeight, 24);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, dwReserved, 28);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, apPlanes, 32);
ZTCI_CHECK_OFFSET(ZTCIRawFrame, aiPitches, 56);

ZTCI_CHECK_SIZE(ZTCIPacketDescriptor, 16);
ZTCI_CHECK_OFFSET(ZTCIPacketDescriptor, dwSize, 8);
ZTCI_CHECK_OFFSET(ZTCIPacketDescriptor, dwLayer, 12);
ZTCI_CHECK_SIZE(ZTCISubstreamDescriptor, 8);
ZTCI_CHECK_OFFSET(ZTCIPacketList, asPacket, 8);
ZTCI_CHECK_OFFSET(ZTCISubstreamList, asSubstreams, 8);

ZTCI_CHECK_OFFSET(ZTCIBitstream, wSystemFlags, 8);
ZTCI_CHECK_OFFSET(ZTCIBitstream, wFlags, 10);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwFormat, 12);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwVersion, 16);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwRate, 20);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwAllocatedSize, 24);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwDataOffset, 28);
ZTCI_CHECK_OFFSET(ZTCIBitstream, qwSequenceNumber, 32);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwReference, 40);
ZTCI_CHECK_OFFSET(ZTCIBitstream, dwPictureType, 44);
ZTCI_CHECK_OFFSET(ZTCIBitstream, sData, 48);
ZTCI_CHECK_SIZE(ZTCIBitstream, 72);

ZTCI_CHECK_SIZE(ZTCICommonFunctions, 11 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIVideoCommonFunctions, 1 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIAudioCommonFunctions, 1 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIVideoDecoderFunctions, 8 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIPacketizerFunctions, 3 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIUnpacketizerFunctions, 3 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIScalabilityExtractorFunctions, 10 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIConstrainedExtractorFunctions, 8 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIAuthHelperFunctions, 4 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIAudioDecoderFunctions, 6 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIAudioEncoderFunctions, 7 * sizeof(void (*)(void)));
ZTCI_CHECK_SIZE(ZTCIRawConverterFunctions, 5 * sizeof(void (*)(void)));
ZTCI_CHECK_OFFSET(ZTCICommonFunctions, release, 3 * 8);
ZTCI_CHECK_OFFSET(ZTCICommonFunctions, initVideo, 9 * 8);
ZTCI_CHECK_OFFSET(ZTCICommonFunctions, initAudio, 10 * 8);

ZTCI_CHECK_SIZE(ZTCIInstance, 48);
ZTCI_CHECK_OFFSET(ZTCIInstance, psCommon, 8);
ZTCI_CHECK_OFFSET(ZTCIInstance, psInfoFunctions, 16);
ZTCI_CHECK_OFFSET(ZTCIInstance, psFunctions, 24);
ZTCI_CHECK_OFFSET(ZTCIInstance, dwApiVersion, 32);
ZTCI_CHECK_OFFSET(ZTCIInstance, dwReserved, 36);
ZTCI_CHECK_OFFSET(ZTCIInstance, pvOwner, 40);
ZTCI_CHECK_SIZE(ZTCIAuthInstance, 40);
ZTCI_CHECK_OFFSET(ZTCIAuthInstance, psCommon, 8);
ZTCI_CHECK_OFFSET(ZTCIAuthInstance, psFunctions, 16);
ZTCI_CHECK_OFFSET(ZTCIAuthInstance, dwApiVersion, 24);
ZTCI_CHECK_OFFSET(ZTCIAuthInstance, dwReserved, 28);
ZTCI_CHECK_OFFSET(ZTCIAuthInstance, pvOwner, 32);

#ifdef __cplusplus
}
#endif

#endif /* ZT_CODEC_INTERFACE_H */
