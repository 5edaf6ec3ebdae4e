// The colour kernels' variants against each other: every variant this
// processor runs gives the scalar one's bytes for every Y, Cb and Cr, and
// for random rows of every width from 1 to 70 (the vector steps and their
// rests), keeping or clearing the fourth byte; each row sits in a buffer of
// its exact size, so that a write or read past it is a sanitizer report.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "raw_kernels.h"

namespace {

std::vector<const zt_raw::ColourKernels*> variants() {
    const zt_raw::ColourKernels* v[3];
    const int n = zt_raw::colourKernelVariants(v);
    return {v, v + n};
}

TEST(RawColourKernels, TheChosenVariantIsTheFirstThisProcessorRuns) {
    const auto all = variants();
    ASSERT_GE(all.size(), 1u);
    EXPECT_STREQ(all.back()->name, "scalar");
    EXPECT_EQ(&zt_raw::colourKernels(), all.front());
#if defined(__x86_64__)
    EXPECT_GE(all.size(), 2u) << "SSE2 is the x86-64 baseline";
#endif
}

TEST(RawColourKernels, EveryVariantGivesTheScalarBytesForEveryColour) {
    const auto all = variants();
    const zt_raw::ColourKernels& scalar = *all.back();
    std::vector<uint8_t> y(256), cb(128), cr(128);
    for (int i = 0; i < 256; ++i) y[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> want24(3 * 256), want32(4 * 256), got24(3 * 256), got32(4 * 256);
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            std::fill(cb.begin(), cb.end(), static_cast<uint8_t>(u));
            std::fill(cr.begin(), cr.end(), static_cast<uint8_t>(v));
            std::fill(want32.begin(), want32.end(), 0xA5);
            scalar.toBgr24(y.data(), cb.data(), cr.data(), 256, want24.data());
            scalar.toBgr32(y.data(), cb.data(), cr.data(), 256, want32.data(), true);
            for (size_t k = 0; k + 1 < all.size(); ++k) {
                std::fill(got32.begin(), got32.end(), 0xA5);
                all[k]->toBgr24(y.data(), cb.data(), cr.data(), 256, got24.data());
                all[k]->toBgr32(y.data(), cb.data(), cr.data(), 256, got32.data(), true);
                ASSERT_EQ(got24, want24) << all[k]->name << " Cb " << u << " Cr " << v;
                ASSERT_EQ(got32, want32) << all[k]->name << " Cb " << u << " Cr " << v;
            }
        }
}

TEST(RawColourKernels, EveryVariantGivesTheScalarBytesForRowsOfEveryWidth) {
    const auto all = variants();
    const zt_raw::ColourKernels& scalar = *all.back();
    std::mt19937 random(20261217);
    for (int round = 0; round < 40; ++round)
        for (int width = 1; width <= 70; ++width) {
            const size_t chroma = size_t(width + 1) / 2;
            std::vector<uint8_t> y(width), cb(chroma), cr(chroma);
            for (auto* plane : {&y, &cb, &cr})
                for (auto& b : *plane) b = static_cast<uint8_t>(random());
            const bool keep = round & 1;
            std::vector<uint8_t> want24(3 * width), want32(4 * width, 0x3C);
            scalar.toBgr24(y.data(), cb.data(), cr.data(), width, want24.data());
            scalar.toBgr32(y.data(), cb.data(), cr.data(), width, want32.data(), keep);
            for (size_t i = 3; i < want32.size(); i += 4) ASSERT_EQ(want32[i], keep ? 0x3C : 0);
            for (size_t k = 0; k + 1 < all.size(); ++k) {
                std::vector<uint8_t> got24(3 * width), got32(4 * width, 0x3C);
                all[k]->toBgr24(y.data(), cb.data(), cr.data(), width, got24.data());
                all[k]->toBgr32(y.data(), cb.data(), cr.data(), width, got32.data(), keep);
                ASSERT_EQ(got24, want24) << all[k]->name << " width " << width;
                ASSERT_EQ(got32, want32) << all[k]->name << " width " << width;
            }
        }
}

}  // namespace
