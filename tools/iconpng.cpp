// Build tool: writes the program's icon (resource R_ICON) as a PNG file of
// SIZE x SIZE pixels for the desktop.
//   vx_iconpng OUT.png SIZE
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "res/iconpixels.h"
#include "res/ids.h"
#include "res/resources.h"

namespace {

// The result points at the entry in the resource table rather than at a copy, and is null when no
// icon has that name, so main tests it before use.
const IconResource* findIcon(std::string_view name) {
    for (const IconResource& icon : vx::res::programResources().icons) {
        if (icon.name == name) {
            return &icon;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.png SIZE\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[2]);
    // atoi gives 0 for text that does not start with a number, so this one test turns away words
    // as well as zero and negative sizes.
    if (size <= 0) {
        std::fprintf(stderr, "%s: the size is a number of pixels, not %s\n", argv[0], argv[2]);
        return 2;
    }
    const IconResource* icon = findIcon(vx::res::R_ICON);
    if (!icon || icon->rows.empty()) {
        std::fprintf(stderr, "%s: no icon %s in the resources\n", argv[0], vx::res::R_ICON);
        return 1;
    }
    const vx::res::IconPixels pixels = vx::res::scaleIcon(vx::res::decodeIcon(*icon), size);
    // QImage uses this pixel buffer in place without copying it, so pixels has to stay alive until
    // save has returned.
    const QImage image(reinterpret_cast<const uchar*>(pixels.argb.data()), pixels.width,
                       pixels.height, QImage::Format_ARGB32);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
