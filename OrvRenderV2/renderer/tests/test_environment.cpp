// For the whole test program: an empty registry of its own, so that no test
// reads the machine's debug key, no log configuration loaded from it, and
// windows that show on no screen.
#include <gtest/gtest.h>

#include "renderer_test_support.h"

namespace {

class RendererTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        JLog::setFirstUseHook(nullptr);
        // The displays draw into windows of the headless presenter, whose
        // surfaces the tests read.
        ::setenv("ZT_DISPLAY", "headless", 1);
        m_registry = new renderer_test::DebugRegistry;
    }
    void TearDown() override {
        delete m_registry;
        m_registry = nullptr;
    }

private:
    renderer_test::DebugRegistry* m_registry = nullptr;
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new RendererTestEnvironment);

}  // namespace
