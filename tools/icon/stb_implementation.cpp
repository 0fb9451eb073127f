// The one compiled copy of stb_image_write the icon tool uses. Its header sits
// in a system include directory, so its own warnings stay out of the -Werror
// build.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO  // the tool writes the encoded bytes itself
#include <stb_image_write.h>
