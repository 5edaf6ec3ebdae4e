// What the two MPEG-4 extractors share: reading the GOP parameters of a
// stream description, the conditions a stream must meet to be thinned
// without decoding, the intra-only form of an output description, and the
// copy of a kept picture. Neither extractor ever decodes: a stream can be
// thinned only when every GOP can be entered on its own (a GOV header in
// each, no decoder pipe, no reversed coding order across GOPs).
#pragma once

#include <cstdint>
#include <string>

#include "Bitstream.h"
#include "VideoInfo.h"

namespace mpeg4asp {

constexpr const char* kStreamMimeType = "video/x-zt-mp4v-es";

// The GOP length of a description: "FixedGOPSize", else "MaxGOPSize" (then
// isMaximum is true). False, nothing written, when it gives neither.
bool readGopSize(zt_ci::ZTVideoInfo& info, int& gopSize, bool& isMaximum);

// "GOVHeaderInEachGOP" (false when absent).
bool hasGovInEachGop(zt_ci::ZTVideoInfo& info);

// Whether the description can be thinned: not time-reversed (unless every
// picture is its own GOP), no decoder pipe, a GOV header in each GOP.
bool canBeThinned(zt_ci::ZTVideoInfo& info, int gopSize);

// An integer stream parameter: false, nothing written, when absent.
bool readInteger(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath, int& value);
// An integer stream parameter, or fallback when absent.
int integerParam(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath, int fallback);
bool hasIntegerParam(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath);

// The codec part of a MIME type: what follows its last '/', or all of it.
std::string codecIdOf(const std::string& mimeType);

// Makes an output description describe intra pictures only: no gradual
// refresh, a GOP of one picture, a random-accessible VOL header in its
// coding parameters, no stated bandwidth. Throws JTextError* when the coding
// parameters hold no VOL header.
void makeIntraOnly(zt_ci::ZTVideoInfo& output, bool maximumGop);

// The picture rate as a double; 0 for a zero denominator.
double rateOf(const zt_ci::ZTVideoInfoNoXml& info);

// Copies the picture bytes of a padded-linear input into the output as one
// padded-linear picture. False, nothing copied, when the output has no room
// for them (room is set to what it has).
bool copyPicture(const zt_ci::ConstBitstream& in, zt_ci::Bitstream& out, int& room);

}  // namespace mpeg4asp
