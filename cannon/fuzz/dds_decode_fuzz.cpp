// Feeds arbitrary bytes to the DXT1 decoder; the sanitizers catch any read
// past the buffer, and the size checks below catch a wrong output shape.
#include "cannon/dds_decoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HalvaneLauncher::DecodedImage image = HalvaneLauncher::DecodeDxt1Dds(data, size);
    if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        std::abort();
    if ((image.width == 0) != (image.height == 0))
        std::abort();
    return 0;
}
