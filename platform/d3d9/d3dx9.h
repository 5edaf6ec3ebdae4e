// The D3DX subset: buffers and the pixel-shader assembler.
//
// D3DXAssembleShader does not translate a program into instructions that
// run: it checks the text (the profile line ps_2_0 or ps_3_0, every
// instruction known to the profile, every register used declared: inputs by
// "dcl tN" or, in ps_3_0, "dcl_texcoordN vN", samplers by "dcl_2d sN",
// constants by "def cN, a, b, c, d", temporaries r0 to r31, outputs oC0 to
// oC3 and oDepth) and tags the code with the kind of program its signature
// names, which the software device runs natively (kernels.h):
//   kind 0 YUV-to-RGB converter  inputs 0-1, samplers s0-s2
//   kind 1 RGB deinterlacer      inputs 0-4, samplers s0-s3
//   kind 2 YUV deinterlacer      inputs 0-7, samplers s0-s7
//   kind 3 RGB weaver            inputs 0-2, samplers s0-s1
//   kind 4 YUV weaver            inputs 0-5, samplers s0-s5
// A text that fails a check or names no kind answers D3DERR_INVALIDCALL,
// with one line per fault ("(line): error: text") in *errors.
#pragma once

#include "platform/d3d9/d3d9.h"

struct ID3DXBuffer : IUnknown {
    static constexpr IID iid = zt_com::guid("{8BA5FB08-5195-40E2-AC58-0D989C3A0102}");
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

struct D3DXMACRO {
    const char* Name;
    const char* Definition;
};

// Include handlers are not supported: the argument must be null.
struct ID3DXInclude;

// data: the program text, length bytes (no terminator needed). defines and
// include must be null, flags 0. *shader: the tagged code (version token,
// the tag as a comment, the end token); *errors (optional): the messages, a
// NUL-terminated text, or null when there are none.
HRESULT D3DXAssembleShader(const char* data, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                           ID3DXBuffer** shader, ID3DXBuffer** errors);

// A buffer of `size` bytes (zeroed), one reference.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

namespace zt_platform::d3d9 {

// The kinds D3DXAssembleShader tags; -1 for code without a tag.
enum ShaderKind : int {
    kNoShaderKind = -1,
    kYuvToRgb = 0,
    kRgbDeinterlacer = 1,
    kYuvDeinterlacer = 2,
    kRgbWeaver = 3,
    kYuvWeaver = 4,
};

// What tagged code says: its kind, version token, instruction count and
// length in DWORDs; false for code that is not tagged (or null).
struct ShaderTag {
    ShaderKind kind = kNoShaderKind;
    DWORD version = 0;
    DWORD instructions = 0;
    DWORD words = 0;
};
bool readShaderTag(const DWORD* code, ShaderTag* tag);

}  // namespace zt_platform::d3d9
