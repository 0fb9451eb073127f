// The one compiled copy of stb_image. Its header sits in a system include
// directory, so its own warnings stay out of our -Werror build.
//
// Only the formats a video frame may plausibly carry are built. The packaged
// release has known faults in some of the others: a Radiance HDR file with a
// zero run length keeps it looping forever.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO  // images only ever come from memory
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>
