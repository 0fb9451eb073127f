#pragma once

// The one way the tests check a kernel family (kernel_versions.h): every
// version this processor runs against the plain one.

#include <gtest/gtest.h>

#include <vector>

namespace hexar::h264 {

// Calls `check(plain, version)` for each of `versions` (a family's
// ...Versions(), plain first), the plain one included so that what the check
// restates itself holds for it too, each under a trace of the version's name.
template <typename Kernels, typename Check>
void ForEachVersionAgainstPlain(const std::vector<const Kernels*>& versions, Check check) {
    ASSERT_FALSE(versions.empty());
    const Kernels& plain = *versions.front();
    for (const Kernels* version : versions) {
        SCOPED_TRACE(version->name);
        check(plain, *version);
    }
}

}  // namespace hexar::h264
