// The ui_test program's resource tables.
#include "platform/graphics/win_resource.h"
#include "ui_test_resources.h"

namespace {

const zt_platform::StringResource kStrings[] = {
    {uitest::kGreetingString, "OrvPlayer Version %s!"},
};

const zt_platform::ResourceTable kTable{{}, {}, {}, kStrings, {}};
const zt_platform::ModuleResources kRegistration(kTable);

}  // namespace
