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
/* One line above each entry states its contract as hosts rely on it:
 *   - the states it admits, in the usual life cycle NOT_INITIALIZED -> init ->
 *     NOT_SETUP -> setup -> READY -> start -> RUNNING -> stop -> READY ("after
 *     init": not in NOT_INITIALIZED; "once set up": not in NOT_INITIALIZED nor
 *     NOT_SETUP). The exact masks are each plug-in's; outside them an entry
 *     answers ZTCI_ERROR_NOT_AVAILABLE, and in ZTCI_ST_ERROR every entry but
 *     release answers ZTCI_ERROR_FATAL, the state unchanged;
 *   - its results: ZTCI_RET_OK unless another code is named;
 *     ZTCI_ERROR_WRONG_PARAM for a NULL out-pointer or an argument out of range;
 *   - ownership: what an entry hands out stays the instance's and is valid as
 *     long as stated; what the host passes in stays the host's and is read
 *     during the call only, unless the line says the instance holds it. */
typedef struct ZTCIInstance ZTCIInstance;
typedef struct ZTCIAuthInstance ZTCIAuthInstance;

typedef struct ZTCICommonFunctions {
    /* the plug-in's states: *ppszList = the probe list text, the instance's until the next list question */
    int (*getProbeList)(ZTCIInstance* p, const char** ppszList);
    /* *pdwSize = the size of the named probe's value; WRONG_PARAM for an unknown name or a probe without a value */
    int (*getProbeSize)(ZTCIInstance* p, const char* szName, unsigned* pdwSize);
    /* the value into the host's pvBuffer; NO_SPACE (nothing written, *pdwSize 0) when dwBufferSize is too small */
    int (*getProbeValue)(ZTCIInstance* p, const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer);
    /* any state: ends the instance; the record, its tables and all it handed out are invalid afterwards; OK */
    int (*release)(ZTCIInstance* p);
    /* any state: *pdwState = the one current state bit; OK */
    int (*getState)(ZTCIInstance* p, unsigned* pdwState);
    /* any state: *ppszText = the last refusal's text, the instance's until the next refusal; OK */
    int (*getLastError)(ZTCIInstance* p, const char** ppszText);
    /* after init: *ppszSchema = the setup document's schema (the instance's text); NO_CFG_PARAMS without one */
    int (*getSetupSchema)(ZTCIInstance* p, const char** ppszSchema);
    /* after init: *ppszSetup = the current setup document (the instance's text) */
    int (*getSetup)(ZTCIInstance* p, const char** ppszSetup);
    /* after init, not RUNNING: merges the host's szSetup into the setup document; NOT_SETUP or READY -> READY */
    int (*setup)(ZTCIInstance* p, const char* szSetup);
    /* NOT_INITIALIZED only: copies the host's input description; -> NOT_SETUP (or READY); video kinds only */
    int (*initVideo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
    /* NOT_INITIALIZED only: copies the host's input description; -> NOT_SETUP (or READY); audio kinds only */
    int (*initAudio)(ZTCIInstance* p, const ZTCIAudioInfo* psInfo);
} ZTCICommonFunctions;

typedef struct ZTCIVideoCommonFunctions {
    /* after init: *ppsInfo = the output description, the instance's until it changes (RET_VIDEO_INFO_CHANGE) */
    int (*getOutputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo** ppsInfo);
} ZTCIVideoCommonFunctions;

typedef struct ZTCIAudioCommonFunctions {
    /* after init: *ppsInfo = the output description, the instance's until it changes (RET_AUDIO_INFO_CHANGE) */
    int (*getOutputAudioInfo)(ZTCIInstance* p, const ZTCIAudioInfo** ppsInfo);
} ZTCIAudioCommonFunctions;

typedef struct ZTCIVideoDecoderFunctions {
    /* once set up: fills the host's *psFormat with the buffers one picture needs (1, or 2 fields) */
    int (*getFrameFormat)(ZTCIInstance* p, ZTCIRawFrameFormat* psFormat);
    /* READY -> RUNNING */
    int (*start)(ZTCIInstance* p);
    /* RUNNING -> READY */
    int (*stop)(ZTCIInstance* p);
    /* once set up: the host's frames (psSecond: second field or NULL), held until replaced or released */
    int (*setOutputRawFrame)(ZTCIInstance* p, ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond);
    /* RUNNING: decodes one picture (read during the call); RET_PICTURE when a frame was written, RET_OK when none */
    int (*decodePicture)(ZTCIInstance* p, const ZTCIBitstream* psIn);
    /* the part of the picture to decode, in pixels of the coded frame */
    int (*setRegion)(ZTCIInstance* p, int iLeft, int iTop, int iWidth, int iHeight);
    /* once set up: the part of the picture decoded */
    int (*getRegion)(ZTCIInstance* p, int* piLeft, int* piTop, int* piWidth, int* piHeight);
    /* after init: a new input description (copied); RET_VIDEO_INFO_CHANGE when the output changes with it */
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIVideoDecoderFunctions;

typedef struct ZTCIPacketizerFunctions {
    /* once set up: one picture (read during the call) into the host's psOut, of getOutBitstreamAllocSize bytes */
    int (*packetize)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    /* once set up: a new input description (copied); RET_VIDEO_INFO_CHANGE when the output changes */
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
    /* once set up: *pdwSize = the bytes psOut of packetize needs */
    int (*getOutBitstreamAllocSize)(ZTCIInstance* p, unsigned* pdwSize);
} ZTCIPacketizerFunctions;

typedef struct ZTCIUnpacketizerFunctions {
    /* once set up: the packets of one picture (read during the call) into the host's psOut */
    int (*unpacketize)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    /* once set up: a new input description (copied); RET_VIDEO_INFO_CHANGE when the output changes */
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
    int (*reserved2)(ZTCIInstance* p, void* pv); /* answered ZTCI_ERROR_NOT_AVAILABLE */
} ZTCIUnpacketizerFunctions;

typedef struct ZTCIScalabilityExtractorFunctions {
    /* READY -> RUNNING */
    int (*start)(ZTCIInstance* p);
    /* RUNNING -> READY */
    int (*stop)(ZTCIInstance* p);
    /* RUNNING: the chosen nodes' part of one picture into the host's psOut; RET_STREAM when psOut holds it */
    int (*extractStream)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    /* once set up: the supported nodes within szRangeXml (all for NULL or ""); NODES_NO_MATCH when none */
    int (*getNodesSupported)(ZTCIInstance* p, const char* szRangeXml, const char** ppszNodesXml);
    /* once set up: chooses the host's nodes (XML), checked against the supported ones; the output follows */
    int (*setNodes)(ZTCIInstance* p, const char* szNodesXml);
    /* once set up: *ppszNodesXml = the chosen nodes (the instance's text) */
    int (*getNodesSet)(ZTCIInstance* p, const char** ppszNodesXml);
    /* once set up: *pdwLevel = the highest access level the output reaches (255 every picture, 0 intra only) */
    int (*getMaxAccessLevel)(ZTCIInstance* p, unsigned* pdwLevel);
    /* *pqwSequence = the sequence number of the picture wanted next; LOCAL before the first picture */
    int (*getNextPictureHint)(ZTCIInstance* p, uint64_t* pqwSequence);
    /* *pdwReduced = 1 when the output picture rate differs from the input's, else 0 */
    int (*isRateReduced)(ZTCIInstance* p, unsigned* pdwReduced);
    /* after init: a new input description (copied); RET_VIDEO_INFO_CHANGE when the output changes */
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIScalabilityExtractorFunctions;

typedef struct ZTCIConstrainedExtractorFunctions {
    /* READY -> RUNNING */
    int (*start)(ZTCIInstance* p);
    /* RUNNING -> READY */
    int (*stop)(ZTCIInstance* p);
    /* RUNNING: the part of one picture the constraints admit into the host's psOut; RET_STREAM when it holds one */
    int (*extractStream)(ZTCIInstance* p, const ZTCIBitstream* psIn, ZTCIBitstream* psOut);
    /* once set up: bandwidth (bit/s, 0 none), burst (bits), maximum rate and speed the output keeps to */
    int (*setConstraints)(ZTCIInstance* p, int iBandwidth, int iBurstBits, int iRateNum, int iRateDen, int iSpeed);
    /* once set up: *pdwLevel = the highest access level the output reaches (255 every picture, 0 intra only) */
    int (*getMaxAccessLevel)(ZTCIInstance* p, unsigned* pdwLevel);
    /* *pqwSequence = the sequence number of the picture wanted next; LOCAL before the first picture */
    int (*getNextPictureHint)(ZTCIInstance* p, uint64_t* pqwSequence);
    /* *pdwDelay = the delay the extractor adds (0 in the MPEG-4 plug-in) */
    int (*getPipeDelay)(ZTCIInstance* p, unsigned* pdwDelay);
    /* after init: a new input description (copied); RET_VIDEO_INFO_CHANGE when the output changes */
    int (*setInputVideoInfo)(ZTCIInstance* p, const ZTCIVideoInfo* psInfo);
} ZTCIConstrainedExtractorFunctions;

typedef struct ZTCIAuthHelperFunctions {
    /* once set up: the supported nodes within szRangeXml, as the extractors answer them */
    int (*getNodesSupported)(ZTCIAuthInstance* p, const char* szRangeXml, const char** ppszNodesXml);
    /* once set up: the stream's parameters (two opaque host records, read during the call) */
    int (*processParameters)(ZTCIAuthInstance* p, void* pvFirst, void* pvSecond);
    /* *ppsSegments = the authenticated byte ranges of one picture, the instance's until the next picture */
    int (*processPicture)(ZTCIAuthInstance* p, const ZTCIBitstream* psIn, ZTCIAuthSegments** ppsSegments);
    /* once set up: *pdwVersion = the version of the segmentation rules applied */
    int (*getSegmentationVersion)(ZTCIAuthInstance* p, unsigned* pdwVersion);
} ZTCIAuthHelperFunctions;

/* The audio kinds pass their raw audio frame format and frames as opaque
 * records of their own medium. */
typedef struct ZTCIAudioDecoderFunctions {
    /* once set up: fills the host's raw audio frame format */
    int (*getFrameFormat)(ZTCIInstance* p, void* pvFormat);
    /* READY -> RUNNING */
    int (*start)(ZTCIInstance* p);
    /* RUNNING -> READY */
    int (*stop)(ZTCIInstance* p);
    /* once set up: the host's raw audio frame, held until replaced or released */
    int (*setOutputRawFrame)(ZTCIInstance* p, void* pvFrame);
    /* RUNNING: decodes one audio frame (read during the call) into the frame given */
    int (*decodeFrame)(ZTCIInstance* p, const ZTCIBitstream* psIn);
    /* after init: a new input description (copied); RET_AUDIO_INFO_CHANGE when the output changes */
    int (*setInputAudioInfo)(ZTCIInstance* p, const ZTCIAudioInfo* psInfo);
} ZTCIAudioDecoderFunctions;

typedef struct ZTCIAudioEncoderFunctions {
    /* once set up: fills the host's raw audio frame format the encoder takes */
    int (*getFrameFormat)(ZTCIInstance* p, void* pvFormat);
    /* READY -> RUNNING */
    int (*start)(ZTCIInstance* p);
    /* RUNNING -> READY */
    int (*stop)(ZTCIInstance* p);
    /* once set up: the host's raw audio frame, held until replaced or released */
    int (*setInputRawFrame)(ZTCIInstance* p, void* pvFrame);
    int (*reserved4)(ZTCIInstance* p, void* pvFirst, void* pvSecond); /* reserved: hosts do not call it */
    /* RUNNING: encodes the frame given into the host's psOut */
    int (*encodeFrame)(ZTCIInstance* p, ZTCIBitstream* psOut);
    int (*reserved6)(ZTCIInstance* p, void* pv); /* reserved: hosts do not call it */
} ZTCIAudioEncoderFunctions;

typedef struct ZTCIRawConverterFunctions {
    /* once set up: fills the host's *psIn and *psOut with the buffers a conversion reads and writes */
    int (*getFrameFormats)(ZTCIInstance* p, ZTCIRawFrameFormat* psIn, ZTCIRawFrameFormat* psOut);
    /* once set up: the host's input frames (psSecond: second field or NULL), held until replaced */
    int (*setInputFrameBuffer)(ZTCIInstance* p, ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond);
    /* once set up: the host's output frames, held until replaced or released */
    int (*setOutputFrameBuffer)(ZTCIInstance* p, ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond);
    /* converts the input frames into the output frames; RET_OK */
    int (*convert)(ZTCIInstance* p);
    /* after init: a new input description (copied); RET_VIDEO_INFO_CHANGE when the output changes */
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
