// Puts the calling process in a System V IPC namespace of its own.
#pragma once

namespace zt_test {

// 0 when the process now has a private IPC namespace, -1 otherwise. Call it
// while the process has one thread only.
int enterPrivateIpcNamespace();

}  // namespace zt_test
