// Writes the application icon as a PNG at build time, for the desktop's icon
// theme (the window icon itself is drawn by the program at run time).
//   qorvan-icon-tool <out.png> [size]
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/app_icon.h"

namespace {

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Writes beside the target and renames, so an interrupted build never leaves
// a half-written icon that looks up to date.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <out.png> [size]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path pngPath = argv[1];
    const int size = argc == 3 ? std::atoi(argv[2]) : 256;
    if (size < 1 || size > 4096) {
        std::fprintf(stderr, "size must be 1 to 4096\n");
        return 2;
    }
    const hexar::platform::IconImage icon = hexar::platform::DrawAppIcon(size);
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(AppendBytes, &png, icon.size, icon.size, 4, icon.rgba.data(),
                                icon.size * 4)) {
        std::fprintf(stderr, "PNG encoding failed\n");
        return 1;
    }
    if (!WriteFile(pngPath, png)) {
        std::fprintf(stderr, "cannot write %s\n", pngPath.c_str());
        return 1;
    }
    return 0;
}
