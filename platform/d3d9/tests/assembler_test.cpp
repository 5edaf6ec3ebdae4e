// D3DXAssembleShader: the signatures of the five kinds in both profiles, and
// the texts it refuses with their messages.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3d9/d3dx9.h"

namespace {

using zt_platform::d3d9::ShaderKind;

// What one call of the assembler gave, copied out of its buffers so that tests need not release
// anything. When no code comes back, kind and version keep their initial values, which the test of
// refused texts relies on.
struct Assembled {
    HRESULT result;
    ShaderKind kind = zt_platform::d3d9::kNoShaderKind;
    DWORD version = 0;
    std::string errors;
};

Assembled assemble(const std::string& text) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    Assembled a;
    // The text goes in with its explicit size. Either buffer may stay null, so each is tested
    // before use.
    a.result = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (code) {
        zt_platform::d3d9::ShaderTag tag;
        // The tag is read from the code words themselves, so it must happen before the buffer is
        // released.
        EXPECT_TRUE(zt_platform::d3d9::readShaderTag(static_cast<const DWORD*>(code->GetBufferPointer()), &tag));
        a.kind = tag.kind;
        a.version = tag.version;
        // A remaining count of 0 shows that the caller held the only reference.
        EXPECT_EQ(code->Release(), 0u);
    }
    if (errors) {
        // The message is read as a zero-terminated string and copied before its buffer goes away.
        a.errors = static_cast<const char*>(errors->GetBufferPointer());
        EXPECT_EQ(errors->Release(), 0u);
    }
    return a;
}

// A program of n inputs and m samplers in the profile, with a body that
// reads them.
std::string signatureProgram(bool ps3, int inputs, int samplers, const std::string& body = "") {
    std::string text = ps3 ? "ps_3_0\n" : "ps_2_0\n";
    // The default body reads c0, so it has to be defined. The trailing remark also sends a comment
    // through the assembler with every program built here.
    text += "def c0, 0.03, 0.04, 0.5, 1.0   // thresholds\n";
    for (int i = 0; i < inputs; ++i)
        text += ps3 ? "dcl_texcoord" + std::to_string(i) + " v" + std::to_string(i) + ".xy\n"
                    : "dcl t" + std::to_string(i) + ".xy\n";
    for (int i = 0; i < samplers; ++i) text += "dcl_2d s" + std::to_string(i) + "\n";
    // Inputs are v registers in ps_3_0 and t registers in ps_2_0.
    const std::string in = ps3 ? "v" : "t";
    // A given body replaces the instructions only; the declarations above stay. The default one
    // reads input 0 and sampler 0, so it needs at least one of each.
    text += body.empty() ? "texld r0, " + in + "0, s0\nmad_sat r0, r0, c0.x, -c0.y\nmov oC0, r0\n" : body;
    return text;
}

TEST(Assembler, TheFiveSignaturesTagTheirKindsInBothProfiles) {
    struct Case {
        int inputs, samplers;
        ShaderKind kind;
    };
    // The body is the same for all five, so only the numbers of declared inputs and samplers can
    // tell the kinds apart: 2 inputs with 3 samplers must give kYuvToRgb.
    const Case cases[] = {{2, 3, zt_platform::d3d9::kYuvToRgb},
                          {5, 4, zt_platform::d3d9::kRgbDeinterlacer},
                          {8, 8, zt_platform::d3d9::kYuvDeinterlacer},
                          {3, 2, zt_platform::d3d9::kRgbWeaver},
                          {6, 6, zt_platform::d3d9::kYuvWeaver}};
    for (bool ps3 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (ps3 ? "ps_3_0 " : "ps_2_0 ") << c.inputs << " " << c.samplers);
            const Assembled a = assemble(signatureProgram(ps3, c.inputs, c.samplers));
            // Later checks need the tag, so a refusal ends the test here and prints the
            // assembler's message.
            ASSERT_EQ(a.result, D3D_OK) << a.errors;
            EXPECT_EQ(a.kind, c.kind);
            EXPECT_EQ(a.version, ps3 ? D3DPS_VERSION(3, 0) : D3DPS_VERSION(2, 0));
        }
    }
}

TEST(Assembler, RefusesFaultyTextsWithMessages) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // Most texts start from 2 inputs and 3 samplers, a signature accepted above, so the refusal
    // comes from the body. The last case has those same counts, but its samplers run from s1 to s3
    // and match no kernel.
    const Case cases[] = {
        {"unknown profile", "vs_2_0\nmov oC0, c0\n", "unknown profile"},
        {"empty", "  // nothing\n", "no profile"},
        {"undeclared input", signatureProgram(false, 2, 3, "texld r0, t2, s0\nmov oC0, r0\n"),
         "'t2' is used but not declared"},
        {"undeclared sampler", signatureProgram(false, 2, 3, "texld r0, t0, s3\nmov oC0, r0\n"),
         "'s3' is used but not declared"},
        {"undefined constant", signatureProgram(false, 2, 3, "texld r0, t0, s0\nadd r0, r0, c5\nmov oC0, r0\n"),
         "'c5' is used but not declared"},
        {"missing declaration of a ps_3_0 input", signatureProgram(true, 2, 3, "texld r0, v7, s0\nmov oC0, r0\n"),
         "'v7' is used but not declared"},
        {"t registers in ps_3_0", signatureProgram(true, 2, 3, "texld r0, t0, s0\nmov oC0, r0\n"),
         "does not exist in ps_3_0"},
        {"ps_3_0 instruction in ps_2_0", signatureProgram(false, 2, 3, "dsx r0, t0\nmov oC0, r0\n"),
         "unknown instruction"},
        {"unknown instruction", signatureProgram(false, 2, 3, "frobnicate r0, t0\nmov oC0, r0\n"),
         "unknown instruction"},
        {"no output", signatureProgram(false, 2, 3, "texld r0, t0, s0\n"), "oC0 is never written"},
        {"writing an input", signatureProgram(false, 2, 3, "mov t0, c0\nmov oC0, c0\n"), "cannot be written"},
        {"sampler without dcl_2d", "ps_2_0\ndcl t0.xy\ndcl s0\nmov oC0, t0\n", "dcl_2d"},
        {"bad def", "ps_2_0\ndef c0, 1.0, x, 0, 0\nmov oC0, c0\n", "bad value 'x'"},
        {"signature of no kind", signatureProgram(false, 4, 3), "no kernel for a program of 4"},
        {"samplers not from s0",
         "ps_2_0\ndcl t0.xy\ndcl t1.xy\ndcl_2d s1\ndcl_2d s2\ndcl_2d s3\n"
         "texld r0, t0, s1\nmov oC0, r0\n",
         "no kernel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Assembled a = assemble(c.text);
        EXPECT_EQ(a.result, D3DERR_INVALIDCALL);
        EXPECT_EQ(a.kind, zt_platform::d3d9::kNoShaderKind);
        // The expected message is only a part of the text, so the assembler may add a position or
        // further words around it.
        EXPECT_NE(a.errors.find(c.message), std::string::npos) << a.errors;
        EXPECT_NE(a.errors.find("error:"), std::string::npos);
    }
    // The line of the fault is named.
    EXPECT_NE(assemble("ps_2_0\n\ndcl t0.xy\ntexld r0, t5, s0\n").errors.find("(4): error:"), std::string::npos);
}

}  // namespace
