// What the converter tests share: the module under test, converters made and
// made ready by its factory, and the reference matrix.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "raw_host.h"

namespace raw_test {

inline const Module& module() {
    static Module m(ZT_RAW_CONVERTER_PATH);
    return m;
}

// A converter of the module, or an empty one when the factory refuses.
inline std::unique_ptr<Converter> make(unsigned in, int inInterlace, unsigned out, int outInterlace,
                                       int* rc = nullptr) {
    ZTCIInstance* p = nullptr;
    const int code = module().factory()(in, inInterlace, out, outInterlace, ZTCI_API_VERSION, &p);
    if (rc) *rc = code;
    return std::make_unique<Converter>(code == ZTCI_RET_OK ? p : nullptr);
}

// A converter made, initialised with a w x h description of its input
// interlace and set up.
inline std::unique_ptr<Converter> ready(unsigned in, int inInterlace, unsigned out, int outInterlace, unsigned w,
                                        unsigned h) {
    int rc = 0;
    auto c = make(in, inInterlace, out, outInterlace, &rc);
    EXPECT_EQ(rc, ZTCI_RET_OK);
    auto info = describe(w, h, inInterlace);
    EXPECT_EQ(c->init(*info), ZTCI_RET_OK);
    EXPECT_EQ(c->setup(""), ZTCI_RET_OK);
    return c;
}

// The reference matrix in real arithmetic: B, G, R.
inline std::array<double, 3> bt601Real(int y, int cb, int cr) {
    const double l = 1.164 * (y - 16), u = cb - 128.0, v = cr - 128.0;
    return {l + 2.017 * u, l - 0.392 * u - 0.813 * v, l + 1.596 * v};
}

inline int nearestByte(double x) { return static_cast<int>(std::clamp(std::floor(x + 0.5), 0.0, 255.0)); }

// The reference matrix rounded to the nearest and clipped.
inline std::array<int, 3> bt601(int y, int cb, int cr) {
    const auto v = bt601Real(y, cb, cr);
    return {nearestByte(v[0]), nearestByte(v[1]), nearestByte(v[2])};
}

}  // namespace raw_test
