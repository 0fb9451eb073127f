#pragma once

// Every kernel family of the decoder (motion compensation, inverse
// transform, deblocking, output packing, the entropy decoder's builds) has
// one shape: a table of function pointers per instruction set, a `name`
// first, built in a file of its own. The plain table is portable C++ and the
// result every other one must match; a wider table is nullptr when the
// program is not built for its instruction set or the processor lacks it
// (cpu_features.h). The family's Active... table is the widest this
// processor runs, chosen once at first use, so the hot loops call through a
// pointer and never ask the processor again.

#include <initializer_list>
#include <vector>

namespace hexar::h264 {

// The versions this processor runs: `plain`, then every non-null entry of
// `wider` (narrowest first).
template <typename Kernels>
std::vector<const Kernels*> AvailableVersions(const Kernels& plain,
                                              std::initializer_list<const Kernels*> wider) {
    std::vector<const Kernels*> versions = {&plain};
    for (const Kernels* version : wider) {
        if (version != nullptr) {
            versions.push_back(version);
        }
    }
    return versions;
}

// The last of AvailableVersions: what the family's Active... table holds.
template <typename Kernels>
const Kernels& WidestVersion(const Kernels& plain, std::initializer_list<const Kernels*> wider) {
    return *AvailableVersions(plain, wider).back();
}

}  // namespace hexar::h264
