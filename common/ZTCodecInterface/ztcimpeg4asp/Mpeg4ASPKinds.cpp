// Where each kind's object class joins the module. A kind whose class is
// not part of the module yet answers null, and its factory refuses every
// request: to add one, include its header and create the object here.
#include "Mpeg4ASPKinds.h"

#include <new>

#include "Mpeg4ASPAuthHelper.h"
#include "Mpeg4ASPConstrainedExtractor.h"
#include "Mpeg4ASPDecoder.h"
#include "Mpeg4ASPPacketizer.h"
#include "Mpeg4ASPScalabilityExtractor.h"
#include "Mpeg4ASPUnpacketizer.h"

namespace mpeg4asp {

namespace {

// The object's constructor may run out of memory or meet a library error;
// either way there is no object.
template <class Make>
ZTCIInstance* created(Make&& make) noexcept {
    try {
        return make();
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

ZTCIInstance* createDecoder() {
    return created([] { return (new Mpeg4ASPDecoder)->getInstance(); });
}

ZTCIInstance* createPacketizer(const char* mode) {
    return created([mode] { return (new Mpeg4ASPPacketizer(mode))->getInstance(); });
}

ZTCIInstance* createUnpacketizer(const char* mode) {
    return created([mode] { return (new Mpeg4ASPUnpacketizer(mode))->getInstance(); });
}

ZTCIInstance* createScalabilityExtractor() {
    return created([] { return (new Mpeg4ASPScalabilityExtractor)->getInstance(); });
}

ZTCIInstance* createConstrainedExtractor() {
    return created([] { return (new Mpeg4ASPConstrainedExtractor)->getInstance(); });
}

ZTCIInstance* createAuthHelper() {
    return created([] { return (new Mpeg4ASPAuthHelper)->getInstance(); });
}

}  // namespace mpeg4asp
