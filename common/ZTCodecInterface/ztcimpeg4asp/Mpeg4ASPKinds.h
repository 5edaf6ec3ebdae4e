// The object classes of the plug-in, one creation function per kind: what
// the module's factories call once a request has passed their checks. Each
// answers the new object's instance record, or null when the object cannot
// be created (the factory then refuses the request). Never throws.
#pragma once

#include "ZTCodecInterface.h"

namespace mpeg4asp {

ZTCIInstance* createDecoder();
// mode is "linear" or "ztsp" (checked by the factory).
ZTCIInstance* createPacketizer(const char* mode);
ZTCIInstance* createUnpacketizer(const char* mode);
ZTCIInstance* createScalabilityExtractor();
ZTCIInstance* createConstrainedExtractor();
// The six-slot record of the authentication helper, as the factory hands
// it out.
ZTCIInstance* createAuthHelper();

}  // namespace mpeg4asp
