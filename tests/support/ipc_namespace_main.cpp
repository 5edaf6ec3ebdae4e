// A GoogleTest main for tests of the recorder side's System V objects: the
// test process first moves into an IPC namespace of its own, so the fixed key
// 0x660 of the configuration segment never meets another test's objects, nor
// those of a recorder service running on the same machine. As root a new IPC
// namespace is enough; where that is refused a user namespace (mapping the
// caller to root inside) comes with it. A process that cannot get either does
// not run its tests at all.
#include "tests/support/ipc_namespace.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (zt_test::enterPrivateIpcNamespace() != 0) {
        fprintf(stderr, "cannot enter a private IPC namespace; refusing to run IPC tests\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
