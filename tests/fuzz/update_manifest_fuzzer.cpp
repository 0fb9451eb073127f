// Arbitrary bytes as the update server's manifest: what the download keeps
// of it, parsed as the update check parses it, then the check's decision
// (update or not, and whether the installer could be verified).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/json.h"
#include "foundation/version.h"
#include "shell/self_update.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "update manifest: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data),
                           std::min(size, hexar::kManifestReadLimit));
    hexar::json::Value* parsed = nullptr;
    if (hexar::json::ParseValue(text.c_str(), &parsed, 0) == nullptr) {
        return 0;
    }
    const std::unique_ptr<hexar::json::Value> root(parsed);
    hexar::UpdateManifest manifest;
    hexar::ReadUpdateManifest(*root, manifest);
    if (!manifest.versionValid) {
        return 0;
    }
    // A version the manifest names prints as its first three numbers.
    const hexar::ProductVersion& latest = manifest.latestVersion;
    hexar::ProductVersion again;
    Check(hexar::ParseProductVersion(hexar::VersionText(latest), &again) &&
              again.major == latest.major && again.minor == latest.minor &&
              again.build == latest.build && again.revision == 0,
          "version text does not read back");
    const hexar::ProductVersion running = hexar::RunningProductVersion();
    if (running < latest) {
        volatile bool verifiable = hexar::IsSha256Text(manifest.sha256);
        (void)verifiable;
    }
    return 0;
}
