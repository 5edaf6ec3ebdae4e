// The authentication helper of "video/x-zt-mp4v-es": it tells a signing or
// verifying party which bytes of each coded picture an authentication
// covers. For every picture that is one segment, from the VOP start code
// (00 00 01 B6) to the end of the picture, of the stream's single
// scalability node (authentication id 1), in segmentation version 1. The
// headers in front of the VOP (GOV, VOL) stay outside the range: that is
// the range the recorder signs.
#pragma once

#include <memory>

#include "AuthenticationSegments.h"
#include "Mpeg4ASPCodec.h"
#include "ZTAuthHelperGeneric.h"

class Mpeg4ASPAuthHelper : public ZTAuthHelperGeneric, public Mpeg4ASPCodec {
public:
    static constexpr int kSegmentationVersion = 1;
    static constexpr int kAuthId = 1;

    Mpeg4ASPAuthHelper();
    ~Mpeg4ASPAuthHelper() override;

    int release() override;
    int getSetupSchema(const char** ppszSchema) override;
    int setup(const char* szSetup) override;
    int getSetup(const char** ppszSetup) override;
    int getProbeList(const char** ppszList) override;
    int getProbeSize(const char* szName, unsigned* pdwSize) override;
    int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) override;
    int init(const ZTCIVideoInfo* psInfo) override;
    int getNodesSupported(const char* szRangeXml, const char** ppszNodesXml) override;
    int processParameters(void* pvFirst, void* pvSecond) override;
    // The segments stay valid until the next call or release.
    int processPicture(const ZTCIBitstream* psIn, ZTCIAuthSegments** ppsSegments) override;
    int getSegmentationVersion(unsigned* pdwVersion) override;

private:
    bool notReady() const { return m_dwState == ZTCI_ST_NOT_INITIALIZED || m_dwState == ZTCI_ST_NOT_SETUP; }
    // Logs a refusal: its text becomes the last error, the second goes to
    // the log at warning level.
    int refuse(const char* lastError, const char* warning, int code);

    std::unique_ptr<zt_ci::AuthenticationSegments> m_poSegments;
};
