// Build tool: writes the program's icon (resource R_ICON) as a PNG file for
// the desktop, scaled without smoothing so the pixels stay crisp.
//   vx_iconpng OUT.png SIZE
#include <QColor>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "res/ids.h"
#include "res/resources.h"

namespace {

const IconResource* findIcon(std::string_view name) {
    for (const IconResource& icon : vx::res::programResources().icons) {
        if (icon.name == name) {
            return &icon;
        }
    }
    return nullptr;
}

// Palette entries read "c#RRGGBB"; a character the palette does not name is
// transparent.
QImage render(const IconResource& icon) {
    int width = 0;
    for (std::string_view row : icon.rows) {
        width = std::max(width, static_cast<int>(row.size()));
    }
    QImage image(width, static_cast<int>(icon.rows.size()), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        const std::string_view row = icon.rows[y];
        for (int x = 0; x < static_cast<int>(row.size()); ++x) {
            for (std::string_view entry : icon.palette) {
                if (entry.size() == 8 && entry[0] == row[x] && entry[1] == '#') {
                    const QColor colour(QString::fromLatin1(entry.data() + 1, 7));
                    image.setPixel(x, y, colour.rgba());
                    break;
                }
            }
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.png SIZE\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[2]);
    const IconResource* icon = findIcon(vx::res::R_ICON);
    if (!icon || icon->rows.empty() || size <= 0) {
        std::fprintf(stderr, "%s: no icon %s in the resources\n", argv[0], vx::res::R_ICON);
        return 1;
    }
    const QImage image =
        render(*icon).scaled(size, size, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
