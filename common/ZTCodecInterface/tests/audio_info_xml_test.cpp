// The audio description with XML: its stream parameters follow the record
// through init, copy and assignment, and a text that does not parse is
// refused with the description's own error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "AudioInfo.h"
#include "log_capture.h"
#include "xml_check.h"
#include "xml_test_support.h"

using zt_ci::ZTAudioInfo;

namespace {

// Checks the audio description that keeps its stream parameters as parsed XML beside the flat
// record. One group of tests moves a description through init, copy and assignment and expects
// record and XML to travel together. Another writes the whole description as an XML text and reads
// it back, including versions, escaping, minimum text areas and refused documents. The last ones
// carry that text behind a wave format and binary data inside the stream parameters. The fixture
// base is shared by every test, and most of them start from the same PCM description.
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
    // The stored XML has a StreamParams root around the given text, so Frames is looked up below
    // StreamParams\Codec although the text itself starts at Codec.
    EXPECT_EQ(fromInit.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);

    // The copy is taken from the initialised object and the assignment from the copy, so a step
    // that handed on just the record would show up here or in the next check.
    ZTAudioInfo copied(fromInit);
    EXPECT_EQ(copied.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);

    ZTAudioInfo assigned;
    assigned = copied;
    EXPECT_EQ(assigned.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);

    // A record without stream parameters leaves none behind.
    ZTAudioInfo bare;
    bare.reset();
    // The target still holds Frames from the assignment above, so init has to clear the old XML
    // even when the new record brings none.
    assigned.init(bare.getZTCIAudioInfoPtr());
    const std::string left = assigned.additionalParams().getConfig(false);
    EXPECT_EQ(left.find("Frames"), std::string::npos) << left;
}

TEST_F(AudioInfoXml, TextsThatDoNotParseAreRefused) {
    ZTAudioInfo broken;
    broken.reset();
    broken.setSamplingRate(16000);
    // The setter takes the unclosed element without complaint; the text is parsed only when
    // another description takes the record over.
    broken.setXMLStreamParams("<open>");

    ZTAudioInfo target;
    EXPECT_EQ(thrownBy([&] { target.init(broken.getZTCIAudioInfoPtr()); }),
              "ZTAudioInfo::init(): xml setConfig failed");
    // The record is copied before its XML is parsed, so a caller that catches the error finds the
    // new sampling rate in the target and must not count on the old contents.
    EXPECT_EQ(target.getSamplingRate(), 16000u) << "the record is copied already";

    ZTAudioInfo assigned;
    EXPECT_EQ(thrownBy([&] { assigned = broken; }), "ZTAudioInfo::operator = : xml setConfig failed");
}

// A description of 8 kHz, 16-bit mono PCM in frames of 160 samplings.
ZTAudioInfo pcmDescription() {
    ZTAudioInfo info;
    info.reset();
    info.setSamplingRate(8000);
    info.setBitsPerSample(16);
    info.setNumberOfChannels(1);
    info.setSamplingsPerFrame(160);
    info.setNomMaxBitstreamSize(392);
    info.setMIMEType("audio/x-ztpcm-internal");
    info.setPacketizedFormat("linear");
    return info;
}

// The version is passed as a complete attribute with its leading blank, so an empty string gives a
// root element without any version.
std::string document(const std::string& version, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<AudioInfo" + version + ">" + body + "</AudioInfo>";
}

// The MIME type is missing here although the grammar demands it, so callers append it, or leave it
// out to provoke a refusal.
const std::string kNumbers =
    "<SamplingRate>16000</SamplingRate><SamplingsPerFrame>320</SamplingsPerFrame>"
    "<NumberOfChannels>2</NumberOfChannels><BitsPerSample>16</BitsPerSample>"
    "<NomMaxBitstreamSize>1352</NomMaxBitstreamSize>";

TEST_F(AudioInfoXml, WrittenTextReadsBackAndPassesTheGrammar) {
    ZTAudioInfo info = pcmDescription();
    info.setXMLStreamParams("<Codec><Frames>4</Frames></Codec>");
    const std::string xml = info.getXMLDesc();
    // The text is compared character by character, so a change in element order, line breaks or
    // the tab before the stream parameters fails here.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\"?>\n<AudioInfo version=\"1.0\">\n<SamplingRate>8000</SamplingRate>\n"
              "<SamplingsPerFrame>160</SamplingsPerFrame>\n<NumberOfChannels>1</NumberOfChannels>\n"
              "<BitsPerSample>16</BitsPerSample>\n<NomMaxBitstreamSize>392</NomMaxBitstreamSize>\n"
              "<MIMEType>audio/x-ztpcm-internal</MIMEType>\n<PacketizedFormat>linear</PacketizedFormat>\n"
              "<StreamParams>\n\t<Codec><Frames>4</Frames></Codec>\n</StreamParams>\n</AudioInfo>");
    EXPECT_TRUE(acceptedByValidators(info.getAudioInfoSchema(), xml, "audioinfo"));

    ZTAudioInfo back;
    // A length of 0 reads up to the terminating zero.
    ASSERT_TRUE(back.updateAudioInfoFromXMLDesc(xml.c_str(), 0));
    EXPECT_EQ(back.getSamplingRate(), 8000u);
    EXPECT_EQ(back.getSamplingsPerFrame(), 160u);
    EXPECT_EQ(back.getNumberOfChannels(), 1u);
    EXPECT_EQ(back.getBitsPerSample(), 16u);
    EXPECT_EQ(back.getNomMaxBitstreamSize(), 392u);
    EXPECT_STREQ(back.getMIMEType(), "audio/x-ztpcm-internal");
    EXPECT_STREQ(back.getPacketizedFormat(), "linear");
    EXPECT_EQ(back.additionalParams().getIntegerParam("Frames", "StreamParams\\Codec"), 4);
    // The writer puts a line break and a tab around the stream parameters. If reading kept them as
    // part of the value, the text would grow with every round trip and this comparison would fail.
    EXPECT_EQ(back.getXMLDesc(), xml) << "record -> text -> record -> text";
    // A length cuts the text: the same description from a longer buffer.
    const std::string padded = xml + "garbage";
    ZTAudioInfo cut;
    // The length leaves out the seven added characters; read in full, the text would have content
    // behind its root element and would not parse.
    EXPECT_TRUE(cut.updateAudioInfoFromXMLDesc(padded.c_str(), static_cast<unsigned>(xml.size())));
}

TEST_F(AudioInfoXml, ReadRecordsKeepTheMinimumTextAreas) {
    struct Row {
        size_t mimeLength, formatLength, mimeArea, formatArea;
    };
    // An area is the text plus its terminator, but at least 70 bytes for the MIME type and 30 for
    // the format. Lengths 69 and 29 just fill these minimums, 70 and 30 push them to 71 and 31,
    // and 100 characters need 101 bytes.
    const Row rows[] = {{10, 6, 70, 30}, {100, 6, 101, 30}, {69, 29, 70, 30}, {70, 30, 71, 31}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mimeLength);
        const std::string mime(row.mimeLength, 'm'), format(row.formatLength, 'f');
        // The packed record belongs to the caller and is released with free, hence the deleter.
        std::unique_ptr<ZTCIAudioInfo, decltype(&std::free)> r(ZTAudioInfo::packDescription(mime, format, "<a/>"),
                                                               &std::free);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->dwMIMETypeOff, 36u);
        EXPECT_EQ(r->dwPacketizedFormatOff, 36u + row.mimeArea);
        EXPECT_EQ(r->dwXMLStreamParamsOff, 36u + row.mimeArea + row.formatArea);
        // The last 5 bytes are the four characters of the stream parameters and their terminator,
        // so the first row gives 36 + 70 + 30 + 5 = 141.
        EXPECT_EQ(r->dwAudioInfoSize, 36u + row.mimeArea + row.formatArea + 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.get()) + r->dwMIMETypeOff), mime);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.get()) + r->dwXMLStreamParamsOff), "<a/>");

        ZTAudioInfo read;
        ASSERT_TRUE(read.updateAudioInfoFromXMLDesc(
            document("",
                     kNumbers + "<MIMEType>" + mime + "</MIMEType><PacketizedFormat>" + format + "</PacketizedFormat>")
                .c_str(),
            0));
        // The document has no stream parameters, so one byte for the empty text's terminator
        // remains: 36 + 70 + 30 + 1 = 137 in the first row.
        EXPECT_EQ(read.getAllocatedSize(), static_cast<int>(36 + row.mimeArea + row.formatArea + 1));
    }
}

TEST_F(AudioInfoXml, VersionsAndRefusedTexts) {
    const std::string mime = "<MIMEType>audio/x-ztpcm</MIMEType>";
    struct Row {
        const char* name;
        std::string text;
        bool accepted;
        const char* warning;
    };
    // A missing version or any with major number 1 is read, whatever the minor number, while 2.3
    // is refused with its own warning. Zero is refused as a sampling rate but accepted as the
    // nominal maximum bitstream size. A channel count of 65536 is one more than 16 bits can hold
    // and must be refused rather than cut to 0.
    const Row rows[] = {
        {"no version", document("", kNumbers + mime), true, nullptr},
        {"version 1", document(" version=\"1\"", kNumbers + mime), true, nullptr},
        {"version 1.7", document(" version=\"1.7\"", kNumbers + mime), true, nullptr},
        {"version 2.3", document(" version=\"2.3\"", kNumbers + mime), false,
         "ZTAudioInfo: (2.3 major version incompatible with 1.0)"},
        {"no BitsPerSample",
         document("",
                  "<SamplingRate>1</SamplingRate><SamplingsPerFrame>1</SamplingsPerFrame>"
                  "<NumberOfChannels>1</NumberOfChannels><NomMaxBitstreamSize>0</NomMaxBitstreamSize>" +
                      mime),
         false, "updateAudioInfoFromXMLDesc(): xml setConfig failed"},
        {"zero SamplingRate",
         document("",
                  "<SamplingRate>0</SamplingRate><SamplingsPerFrame>1</SamplingsPerFrame>"
                  "<NumberOfChannels>1</NumberOfChannels><BitsPerSample>8</BitsPerSample>"
                  "<NomMaxBitstreamSize>0</NomMaxBitstreamSize>" +
                      mime),
         false, "updateAudioInfoFromXMLDesc(): xml setConfig failed"},
        {"zero NomMaxBitstreamSize",
         document("",
                  "<SamplingRate>8000</SamplingRate><SamplingsPerFrame>1</SamplingsPerFrame>"
                  "<NumberOfChannels>1</NumberOfChannels><BitsPerSample>8</BitsPerSample>"
                  "<NomMaxBitstreamSize>0</NomMaxBitstreamSize>" +
                      mime),
         true, nullptr},
        {"no MIMEType", document("", kNumbers), false, "updateAudioInfoFromXMLDesc(): xml setConfig failed"},
        {"another root", "<VideoInfo/>", false, "updateAudioInfoFromXMLDesc(): xml setConfig failed"},
        {"not XML", "<AudioInfo", false, "updateAudioInfoFromXMLDesc(): xml setConfig failed"},
        {"channels beyond 16 bits",
         document("",
                  "<SamplingRate>8000</SamplingRate><SamplingsPerFrame>1</SamplingsPerFrame>"
                  "<NumberOfChannels>65536</NumberOfChannels><BitsPerSample>8</BitsPerSample>"
                  "<NomMaxBitstreamSize>0</NomMaxBitstreamSize>" +
                      mime),
         false, "does not fit 16 bits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZTAudioInfo info = pcmDescription();
        // The extra stream parameters make the comparison with the earlier text cover the XML as
        // well as the record's fields.
        info.setXMLStreamParams("<Kept>1</Kept>");
        const std::string before = info.getXMLDesc();
        // The capture has to exist before the call, or the warning would be missed.
        LogCapture log;
        EXPECT_EQ(info.updateAudioInfoFromXMLDesc(row.text.c_str(), 0), row.accepted);
        if (!row.accepted) {
            // Accepted rows carry a null warning, so it may be used only inside this branch.
            EXPECT_TRUE(log.contains(zt_utils::DIAG_WARNING, row.warning)) << row.warning;
            EXPECT_EQ(info.getXMLDesc(), before) << "a refused text changes nothing";
        }
    }
    // A description without MIME type and packetized format writes neither,
    // and that text is refused when read back.
    ZTAudioInfo bare = pcmDescription();
    // Empty texts are left out of the written document instead of appearing as empty elements.
    // Since the grammar requires a MIME type, not every text that getXMLDesc writes can be read
    // back.
    bare.setMIMEType("");
    bare.setPacketizedFormat("");
    const std::string text = bare.getXMLDesc();
    EXPECT_EQ(text.find("MIMEType"), std::string::npos);
    EXPECT_EQ(text.find("PacketizedFormat"), std::string::npos);
    ZTAudioInfo back;
    EXPECT_FALSE(back.updateAudioInfoFromXMLDesc(text.c_str(), 0));
}

TEST_F(AudioInfoXml, TextsAreEscaped) {
    ZTAudioInfo info = pcmDescription();
    // Without escaping, the closing tag inside the value would end the element early and the rest
    // would become markup. Reading has to undo the escapes, so the value returns unchanged.
    info.setMIMEType("audio/</MIMEType><x>&");
    const std::string xml = info.getXMLDesc();
    EXPECT_NE(xml.find("<MIMEType>audio/&lt;/MIMEType&gt;&lt;x&gt;&amp;</MIMEType>"), std::string::npos) << xml;
    ZTAudioInfo back;
    ASSERT_TRUE(back.updateAudioInfoFromXMLDesc(xml.c_str(), 0));
    EXPECT_STREQ(back.getMIMEType(), "audio/</MIMEType><x>&");
}

TEST_F(AudioInfoXml, WaveFormatCarriesTheText) {
    for (const char* mime : {"audio/x-ztpcm", "audio/x-ztpcm-internal"}) {
        ZTAudioInfo info = pcmDescription();
        info.setMIMEType(mime);
        const std::string text = info.getXMLDesc();
        std::unique_ptr<WAVEFORMATEX, decltype(&std::free)> wf(info.createWaveFormat(), &std::free);
        ASSERT_NE(wf, nullptr);
        EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wf->nChannels, 1);
        EXPECT_EQ(wf->nSamplesPerSec, 8000u);
        // One channel of 16 bits gives 2 bytes a sampling, and 2 * 8000 makes the 16000 bytes a
        // second below.
        EXPECT_EQ(wf->nBlockAlign, 2);
        EXPECT_EQ(wf->nAvgBytesPerSec, 16000u);
        EXPECT_EQ(wf->wBitsPerSample, 16);
        // The extra size counts the text without a terminating zero, so a reader must take the
        // length from cbSize, as the string below does.
        EXPECT_EQ(wf->cbSize, text.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(wf.get()) + sizeof(WAVEFORMATEX), wf->cbSize), text);
    }
    // A text longer than the 16-bit extra size is refused, not cut.
    ZTAudioInfo huge = pcmDescription();
    // The extra size can be at most 65535, and 70000 characters exceed that before any other
    // element is counted.
    huge.setXMLStreamParams("<Big>" + std::string(70000, 'x') + "</Big>");
    LogCapture log;
    EXPECT_EQ(huge.createWaveFormat(), nullptr);
}

TEST_F(AudioInfoXml, BinaryStreamParameters) {
    ZTAudioInfo info = pcmDescription();
    const unsigned char bytes[] = {0, 1, 2, 250, 251, 252, 7};
    zt_ci::Buffer data{const_cast<unsigned char*>(bytes), sizeof bytes};
    info.setBinaryStreamParam(&data, "CodingParams", nullptr, 0);
    // Binary data is stored as base64: the seven bytes form two groups of three and a single byte,
    // giving 4 + 4 + 4 characters, the last two of them padding.
    EXPECT_NE(info.getXMLStreamParams().find("<CodingParams>AAEC+vv8Bw==</CodingParams>"), std::string::npos)
        << info.getXMLStreamParams();
    // The value is read from a second description built on the packed record, so the bytes must
    // survive as text and not just in the first object.
    ZTAudioInfo copy(info.getZTCIAudioInfoPtr(), nullptr, nullptr, 0);
    zt_ci::Buffer back = copy.getBinaryStreamParam("CodingParams", "");
    ASSERT_EQ(back.uSize, sizeof bytes);
    EXPECT_EQ(std::memcmp(back.pData, bytes, sizeof bytes), 0);

    LogCapture log;
    // An element that is absent gives a null buffer, not an exception.
    EXPECT_EQ(copy.getBinaryStreamParam("Missing", nullptr).pData, nullptr);
    // Stream parameters of a single character leave nothing to read.
    ZTAudioInfo tiny = pcmDescription();
    // Unlike the unclosed element given to init earlier, this text does not stop the construction;
    // the lookup then simply finds no bytes.
    tiny.setXMLStreamParams(" x ");
    ZTAudioInfo fromTiny(tiny.getZTCIAudioInfoPtr(), nullptr, nullptr, 0);
    EXPECT_EQ(fromTiny.getBinaryStreamParam("CodingParams", nullptr).uSize, 0u);
}

}  // namespace
