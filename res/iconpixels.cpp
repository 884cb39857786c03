/*
 * Turns an icon drawn as rows of characters into ARGB pixels, and redraws such pixels at another
 * size with a smoothed outline. decodeIcon looks characters up in the palette, and its result is
 * the input of scaleIcon. For each output pixel scaleIcon tests a grid of points against Art,
 * which says whether a point lies inside the outline and which colour it has. The share of points
 * inside becomes the alpha, their mean the colour. Points are measured in art pixels, so pixel (x,
 * y) has its centre at (x + 0.5, y + 0.5).
 */
#include "res/iconpixels.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace vx::res {

namespace {

std::optional<std::uint32_t> hexColour(std::string_view digits) {
    std::uint32_t rgb = 0;
    for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        }
        if (v < 0) {
            return std::nullopt;
        }
        rgb = rgb << 4 | static_cast<std::uint32_t>(v);
    }
    return rgb;
}

// Samples per axis in one output pixel: 256 in all, as many as alpha has levels.
constexpr int SUBSAMPLES = 16;

// Keeps a reference, so the picture must outlive it.
class Art {
  public:
    explicit Art(const IconPixels& art) : art_(art) {}

    bool opaque(int x, int y) const {
        // Everything outside the picture counts as clear, so neighbours can be probed without a
        // check; the bounds come first because at() has none.
        return x >= 0 && y >= 0 && x < art_.width && y < art_.height && art_.at(x, y) >> 24 != 0;
    }

    // The outline is where the bilinear blend of the opacity between pixel
    // centres crosses one half: straight edges stay where they are, corners
    // and stairs are rounded off.
    bool inside(double u, double v) const {
        const double fu = u - 0.5;
        const double fv = v - 0.5;
        // floor, not a plain cast, which would round towards zero: u = 0.2 gives fu = -0.3, x = -1
        // and tx = 0.7.
        const int x = static_cast<int>(std::floor(fu));
        const int y = static_cast<int>(std::floor(fv));
        const double tx = fu - x;
        const double ty = fv - y;
        // For a lone opaque pixel (0, 0), the middle of its right edge (1, 0.5) blends to 0.5 and
        // is inside, while its corner (1, 1) gets 0.25 and is cut off.
        const double top = (1 - tx) * opaque(x, y) + tx * opaque(x + 1, y);
        const double bottom = (1 - tx) * opaque(x, y + 1) + tx * opaque(x + 1, y + 1);
        return (1 - ty) * top + ty * bottom >= 0.5;
    }

    // The pixel under the point, or where the rounded outline reaches past
    // the art, the nearest opaque pixel next to it.
    std::uint32_t colour(double u, double v) const {
        // A point exactly on the right edge can still be inside, and its floor would be the width,
        // one too many.
        const int x = std::clamp(static_cast<int>(std::floor(u)), 0, art_.width - 1);
        const int y = std::clamp(static_cast<int>(std::floor(v)), 0, art_.height - 1);
        if (opaque(x, y)) {
            return art_.at(x, y);
        }
        std::uint32_t best = 0;
        double bestDistance = 0;
        for (int ny = y - 1; ny <= y + 1; ++ny) {
            for (int nx = x - 1; nx <= x + 1; ++nx) {
                if (!opaque(nx, ny)) {
                    continue;
                }
                const double dx = u - (nx + 0.5);
                const double dy = v - (ny + 0.5);
                const double distance = dx * dx + dy * dy;
                // Zero can mean "none yet" because an opaque pixel has a non-zero alpha.
                if (best == 0 || distance < bestDistance) {
                    best = art_.at(nx, ny);
                    bestDistance = distance;
                }
            }
        }
        return best;
    }

  private:
    const IconPixels& art_;
};

} // namespace

IconPixels decodeIcon(const IconResource& icon) {
    IconPixels out;
    out.height = static_cast<int>(icon.rows.size());
    for (std::string_view row : icon.rows) {
        out.width = std::max(out.width, static_cast<int>(row.size()));
    }
    out.argb.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    for (int y = 0; y < out.height; ++y) {
        const std::string_view row = icon.rows[static_cast<std::size_t>(y)];
        for (std::size_t x = 0; x < row.size(); ++x) {
            for (std::string_view entry : icon.palette) {
                if (entry.size() != 8 || entry[0] != row[x] || entry[1] != '#') {
                    continue;
                }
                // The first entry for a character decides: if its digits do not parse, the pixel
                // stays clear.
                if (const auto rgb = hexColour(entry.substr(2))) {
                    out.argb[static_cast<std::size_t>(y * out.width) + x] = 0xFF000000u | *rgb;
                }
                break;
            }
        }
    }
    return out;
}

IconPixels scaleIcon(const IconPixels& art, int size) {
    IconPixels out;
    // An empty result here also keeps the division by size and the clamps in colour() valid.
    if (size <= 0 || art.width <= 0 || art.height <= 0) {
        return out;
    }
    out.width = size;
    out.height = size;
    out.argb.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
    const Art source(art);
    // Art points per output pixel; a picture that is not square is centred.
    const double step = static_cast<double>(std::max(art.width, art.height)) / size;
    // Art of 32 x 16 at size 16 has step 2, left 0 and top -8, so output rows 0 to 3 and 12 to 15
    // stay clear.
    const double left = (art.width - size * step) / 2;
    const double top = (art.height - size * step) / 2;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Premultiplied sums of the samples that fall inside the outline.
            double r = 0;
            double g = 0;
            double b = 0;
            int covered = 0;
            for (int sy = 0; sy < SUBSAMPLES; ++sy) {
                const double v = top + (y + (sy + 0.5) / SUBSAMPLES) * step;
                for (int sx = 0; sx < SUBSAMPLES; ++sx) {
                    const double u = left + (x + (sx + 0.5) / SUBSAMPLES) * step;
                    if (!source.inside(u, v)) {
                        continue;
                    }
                    const std::uint32_t c = source.colour(u, v);
                    r += c >> 16 & 0xFF;
                    g += c >> 8 & 0xFF;
                    b += c & 0xFF;
                    ++covered;
                }
            }
            if (covered == 0) {
                continue;
            }
            // Divides by the covered samples, not by all 256: an edge pixel keeps its full colour
            // and only its alpha falls.
            const auto channel = [covered](double sum) {
                return static_cast<std::uint32_t>(std::lround(sum / covered));
            };
            // All 256 samples give 255, 128 give 127.5, rounded to 128, and a single one still
            // gives 1.
            const auto alpha = static_cast<std::uint32_t>(
                std::lround(255.0 * covered / (SUBSAMPLES * SUBSAMPLES)));
            out.argb[static_cast<std::size_t>(y * size + x)] =
                alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
        }
    }
    return out;
}

} // namespace vx::res
