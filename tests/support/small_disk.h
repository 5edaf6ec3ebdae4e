// A full disk for a test: a small tmpfs mounted over a folder in a mount
// namespace of a forked child (with a user namespace of its own when the test
// does not run as root), so nothing outside the child sees it.
#pragma once

#include <functional>
#include <string>

namespace zt_test {

struct SmallDiskRun {
    bool skipped = false;  // the child could not mount the disk (why in text)
    std::string text;      // what the body answered, or why it was skipped
    int exitStatus = -1;   // the child's: 0 when the body answered nothing
};

// Forks; the child mounts a tmpfs of `size` (a mount option such as "64k")
// on dir, runs body and ends. body runs in a single-threaded child of the
// test and answers its complaints, one per line, empty when all was right;
// it must not throw.
SmallDiskRun runOnSmallDisk(const std::string& dir, const std::string& size, const std::function<std::string()>& body);

}  // namespace zt_test
