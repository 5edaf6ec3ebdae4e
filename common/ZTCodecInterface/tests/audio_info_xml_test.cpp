// The audio description with XML: its stream parameters follow the record
// through init, copy and assignment, and a text that does not parse is
// refused with the description's own error.
#include <gtest/gtest.h>

#include <string>

#include "AudioInfo.h"
#include "xml_test_support.h"

using zt_ci::ZTAudioInfo;

namespace {

class AudioInfoXml : public XmlLibraryTest {};

// The error init or assignment threw, or "" when they threw nothing.
template <class Call>
std::string thrownBy(Call call) {
    return zt_test::messageOf(zt_test::thrown(call));
}

TEST_F(AudioInfoXml, StreamParametersFollowInitCopyAndAssignment) {
    ZTAudioInfo source;
    source.reset();
    source.setSamplingRate(8000);
    source.setXMLStreamParams("<Codec><Frames>4</Frames></Codec>");

    ZTAudioInfo fromInit;
    fromInit.init(source.getZTCIAudioInfoPtr());
    EXPECT_EQ(fromInit.getSamplingRate(), 8000u);
    EXPECT_EQ(fromInit.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);

    ZTAudioInfo copied(fromInit);
    EXPECT_EQ(copied.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);

    ZTAudioInfo assigned;
    assigned = copied;
    EXPECT_EQ(assigned.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);

    // A record without stream parameters leaves none behind.
    ZTAudioInfo bare;
    bare.reset();
    assigned.init(bare.getZTCIAudioInfoPtr());
    const std::string left = assigned.additionalParams().getConfig(false);
    EXPECT_EQ(left.find("Frames"), std::string::npos) << left;
}

TEST_F(AudioInfoXml, TextsThatDoNotParseAreRefused) {
    ZTAudioInfo broken;
    broken.reset();
    broken.setSamplingRate(16000);
    broken.setXMLStreamParams("<open>");

    ZTAudioInfo target;
    EXPECT_EQ(thrownBy([&] { target.init(broken.getZTCIAudioInfoPtr()); }),
              "ZTAudioInfo::init(): xml setConfig failed");
    EXPECT_EQ(target.getSamplingRate(), 16000u) << "the record is copied already";

    ZTAudioInfo assigned;
    EXPECT_EQ(thrownBy([&] { assigned = broken; }), "ZTAudioInfo::operator = : xml setConfig failed");
}

}  // namespace
