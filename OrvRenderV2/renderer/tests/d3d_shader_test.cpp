// The pixel-shader programs as texts: each assembles in both profiles and
// carries the signature of its kind (the software device runs the kernel
// its assembler tags, so a wrong signature would draw another kind), and the
// ps_3_0 text is the ps_2_0 text rewritten register by register.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "d3ddevice.h"
#include "platform/d3d9/d3dx9.h"

namespace {

zt_platform::d3d9::ShaderTag assembledTag(const std::string& text, std::string* messages) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    zt_platform::d3d9::ShaderTag tag{};
    tag.kind = zt_platform::d3d9::kNoShaderKind;
    const HRESULT hr =
        D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (errors) {
        messages->assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        errors->Release();
    }
    if (hr == D3D_OK && code) {
        EXPECT_TRUE(zt_platform::d3d9::readShaderTag(static_cast<const DWORD*>(code->GetBufferPointer()), &tag));
        code->Release();
    }
    return tag;
}

}  // namespace

TEST(PixelShaderTexts, EachKindAssemblesWithItsSignatureInBothProfiles) {
    for (int kind = PSK_YUV_TO_RGB; kind <= PSK_YUV_WEAVER; ++kind) {
        for (int version : {PSV_2_0, PSV_3_0}) {
            SCOPED_TRACE(testing::Message() << pixelShaderKindName(kind) << " version " << version);
            const std::string text = pixelShaderText(kind, version);
            std::string messages;
            const zt_platform::d3d9::ShaderTag tag = assembledTag(text, &messages);
            EXPECT_EQ(static_cast<int>(tag.kind), kind) << messages;
            EXPECT_EQ(tag.version, version == PSV_2_0 ? D3DPS_VERSION(2, 0) : D3DPS_VERSION(3, 0));
        }
    }
    EXPECT_EQ(pixelShaderText(PSK_NONE, PSV_2_0), "");
    EXPECT_EQ(pixelShaderKindName(PSK_NONE), "No pixel shader");
    EXPECT_EQ(pixelShaderKindName(7), "7");
}

// Compared as text: the profile line, each input declared as
// dcl_texcoordN vN, and every read of tN a read of vN.
TEST(PixelShaderTexts, ThePs30TextIsThePs20TextWithVRegisters) {
    for (int kind = PSK_YUV_TO_RGB; kind <= PSK_YUV_WEAVER; ++kind) {
        SCOPED_TRACE(pixelShaderKindName(kind));
        const std::string two = pixelShaderText(kind, PSV_2_0), three = pixelShaderText(kind, PSV_3_0);
        EXPECT_EQ(two.rfind("ps_2_0\n", 0), 0u);
        EXPECT_EQ(three.rfind("ps_3_0\n", 0), 0u);
        std::string expected = std::regex_replace(two, std::regex("ps_2_0"), "ps_3_0");
        expected = std::regex_replace(expected, std::regex("dcl t([0-7])"), "dcl_texcoord$1 v$1");
        expected = std::regex_replace(expected, std::regex("\\bt([0-7])\\b"), "v$1");
        EXPECT_EQ(three, expected);
        EXPECT_EQ(three.find("dcl t"), std::string::npos);
        EXPECT_NE(three.find("dcl_texcoord0 v0"), std::string::npos);
        // Every input the ps_2_0 text reads, the ps_3_0 text reads as vN.
        for (int i = 0; i < 8; ++i) {
            const bool reads = std::regex_search(two, std::regex(", t" + std::to_string(i) + "\\b"));
            EXPECT_EQ(std::regex_search(three, std::regex(", v" + std::to_string(i) + "\\b")), reads) << i;
        }
    }
}
