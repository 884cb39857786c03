// The icon resources as pixels, without Qt: the window icon and the desktop
// icons drawn at build time come from this one decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "win/resources.h"

namespace vx::res {

// Row by row, each pixel 0xAARRGGBB, not premultiplied.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;

    std::uint32_t at(int x, int y) const {
        return argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
};

// The icon as drawn: palette colours opaque, every other character clear.
IconPixels decodeIcon(const IconResource& icon);

// A size x size picture of the icon: the pixel art keeps hard colour steps,
// but its outline is smoothed and its edge pixels take the alpha of the part
// of them that the outline covers.
IconPixels scaleIcon(const IconPixels& art, int size);

} // namespace vx::res
