// Host-side wrappers of plug-in instances. The host never calls a plug-in's
// tables from its business code: every instance that CodecInterfaceLoader
// creates is held by one wrapper object, which turns the flat entries into
// virtual methods with strings, vectors and description objects, converts
// the out-parameters, and hands the instance back to its plug-in (release)
// when it is destroyed.
//
// Contract of every wrapper:
//   - No operation throws. Every result is the code of the plug-in entry
//     called (ZTCI_RET_*, or a negative ZTCI_ERROR_*), and on failure the
//     out-parameters hold neutral values (state ZTCI_ST_ERROR, empty texts,
//     size 0, reset frame formats). Work on the host's side that fails (a
//     description whose stream parameters do not parse, memory) is logged
//     and answered with ZTCI_ERROR_LOCAL.
//   - A wrapper whose instance was released (release(), or the plug-in left
//     an entry empty) answers ZTCI_ERROR_LOCAL and ZTCI_ERROR_NOT_AVAILABLE
//     respectively; release happens once, by release() or the destructor.
//   - A wrapper is used by one thread at a time, like its instance, and must
//     be destroyed before the loader that created it unloads the plug-in.
#pragma once

#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "RawVideoFrame.h"
#include "VideoInfo.h"
#include "ZTCodecInterface.h"

namespace zt_ci {

// The operations every plug-in kind offers. A virtual base of the video and
// audio interfaces, so that a wrapper has one ICommon by whatever path it is
// reached.
class ICommon {
public:
    virtual ~ICommon() {}

    // Hands the instance back to its plug-in; no other operation may be
    // called afterwards (they answer ZTCI_ERROR_LOCAL).
    virtual int release() = 0;
    virtual int getState(unsigned* state) = 0;
    virtual int getLastError(std::string& text) = 0;
    virtual int getSetupSchema(std::string& xml) = 0;
    virtual int getSetup(std::string& xml) = 0;
    virtual int setup(const std::string& xml) = 0;
    // The plug-in's own text, valid until its next probe-list call.
    virtual int getProbeList(const char** list) = 0;
    // The names of that text (see splitProbeList); emptied first.
    virtual int getProbeList(std::vector<std::string>& names) = 0;
    virtual int getProbeSize(const std::string& name, unsigned* size) = 0;
    virtual int getProbeValue(const std::string& name, unsigned bufferSize, unsigned* size, void* buffer) = 0;
    // The instance name (never null; "" once released).
    virtual const char* getName() = 0;
};

class IVideoCommon : public virtual ICommon {
public:
    virtual int init(ZTVideoInfo& info) = 0;
    // The description gets a copy of the instance's output description when
    // the code is 0 or more.
    virtual int getOutputVideoInfo(ZTVideoInfo& info) = 0;
};

class IAudioCommon : public virtual ICommon {
public:
    virtual int init(ZTAudioInfo& info) = 0;
    virtual int getOutputAudioInfo(ZTAudioInfo& info) = 0;
};

// Appends the names of a probe-list text: the pieces between consecutive
// ';', from the start to the first and from the last to the end. A text
// without ';' is one name (an empty text one empty name); a trailing ';'
// gives a last, empty name. A null text appends nothing.
void splitProbeList(const char* text, std::vector<std::string>& names);

// The common operations over one instance, shared by every wrapper class
// (Interface is the wrapper's interface: IVideoCommon, IVideoDecoder, ...).
template <class Interface>
class InstanceWrapper : public Interface {
public:
    explicit InstanceWrapper(ZTCIInstance* instance) : m_pInstance(instance) {}
    ~InstanceWrapper() override { InstanceWrapper::release(); }
    InstanceWrapper(const InstanceWrapper&) = delete;
    InstanceWrapper& operator=(const InstanceWrapper&) = delete;

    int release() override;
    int getState(unsigned* state) override;
    int getLastError(std::string& text) override;
    int getSetupSchema(std::string& xml) override;
    int getSetup(std::string& xml) override;
    int setup(const std::string& xml) override;
    int getProbeList(const char** list) override;
    int getProbeList(std::vector<std::string>& names) override;
    int getProbeSize(const std::string& name, unsigned* size) override;
    int getProbeValue(const std::string& name, unsigned bufferSize, unsigned* size, void* buffer) override;
    const char* getName() override;

    // The instance, for the entries no operation wraps (null once released).
    ZTCIInstance* getInstance() const { return m_pInstance; }

protected:
    // The instance's table of the given type, or null when released.
    template <class Table>
    const Table* table(const void* ZTCIInstance::*slot) const {
        return m_pInstance ? static_cast<const Table*>(m_pInstance->*slot) : nullptr;
    }
    const ZTCICommonFunctions* common() const { return m_pInstance ? m_pInstance->psCommon : nullptr; }

    ZTCIInstance* m_pInstance;
};

// Video kinds: init and the output description over the video info table.
template <class Interface>
class VideoWrapper : public InstanceWrapper<Interface> {
public:
    using InstanceWrapper<Interface>::InstanceWrapper;
    int init(ZTVideoInfo& info) override;
    int getOutputVideoInfo(ZTVideoInfo& info) override;
};

template <class Interface>
class AudioWrapper : public InstanceWrapper<Interface> {
public:
    using InstanceWrapper<Interface>::InstanceWrapper;
    int init(ZTAudioInfo& info) override;
    int getOutputAudioInfo(ZTAudioInfo& info) override;
};

// A plug-in scalability extractor. The renderer's video manager drives its
// start and stop entries through getInstance() itself.
class ScalabilityExtractor : public VideoWrapper<IVideoCommon> {
public:
    explicit ScalabilityExtractor(ZTCIInstance* instance) : VideoWrapper(instance) {}

    // The NodeCollection text of the supported nodes that fit the Params
    // text of a request; empty on failure.
    int getNodesSupported(const std::string& request, std::string& result);
    // The chosen nodes as a NodeCollection text; empty on failure.
    int getNodesSet(std::string& result);
    int setNodes(const std::string& nodes);
    int extractStream(const ConstBitstream& input, Bitstream& output);
    int setInputVideoInfo(ZTVideoInfo& info);

private:
    const ZTCIScalabilityExtractorFunctions* kind() const {
        return table<ZTCIScalabilityExtractorFunctions>(&ZTCIInstance::psFunctions);
    }
};

// A plug-in raw video converter, embedded by a converting video decoder or
// driven through RawFrameConverter (RawFrameConverter.h).
class RawVideoConverter : public VideoWrapper<IVideoCommon> {
public:
    explicit RawVideoConverter(ZTCIInstance* instance) : VideoWrapper(instance) {}

    // Both formats, or both reset (colour 'NONE', every other word 0) on
    // failure.
    int getFrameFormats(RawFrameFormat& input, RawFrameFormat& output);
    int setInputVideoInfo(ZTVideoInfo& info);
    // The frames a conversion reads and writes (second: the second field,
    // or null); the plug-in keeps the addresses until others are given.
    // Defined in RawFrameConverter.cpp.
    int setInputFrames(ZTCIRawFrame* first, ZTCIRawFrame* second);
    int setOutputFrames(ZTCIRawFrame* first, ZTCIRawFrame* second);
    // One picture, or one pair of fields, from the input into the output.
    int convert();

    const ZTCIRawConverterFunctions* kind() const {
        return table<ZTCIRawConverterFunctions>(&ZTCIInstance::psFunctions);
    }
};

}  // namespace zt_ci

#include "CommonWrappers.inl"
