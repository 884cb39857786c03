// The icon resources as pixels: the decoder behind the window icon, and the
// scaled pictures the desktop icons are made of.
#include <array>
#include <gtest/gtest.h>
#include <string_view>

#include "res/iconpixels.h"
#include "res/ids.h"
#include "res/resources.h"

namespace {

using vx::res::decodeIcon;
using vx::res::IconPixels;
using vx::res::scaleIcon;

std::uint32_t alpha(std::uint32_t argb) {
    return argb >> 24;
}

TEST(IconPixels, ThePaletteColoursAreOpaqueAndEverythingElseClear) {
    // 'x' has a malformed colour, '?' none; the short row is padded clear.
    constexpr std::array<std::string_view, 4> palette{"r#FF0000", "b#0000ff", "x#12345Z", "w#FFF"};
    constexpr std::array<std::string_view, 2> rows{"rb.x?w", "br"};
    const IconPixels p = decodeIcon(IconResource{"T", palette, rows});
    ASSERT_EQ(p.width, 6);
    ASSERT_EQ(p.height, 2);
    const std::array<std::uint32_t, 12> expected{
        0xFFFF0000, 0xFF0000FF, 0, 0, 0, 0, 0xFF0000FF, 0xFFFF0000, 0, 0, 0, 0,
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p.argb[i], expected[i]) << "pixel " << i;
    }
}

// A 2 x 2 block of two colours in the middle of a clear 4 x 4 picture, four
// times as large: the colours keep their hard step, the straight edges stay
// sharp on their pixel boundaries, and only the corners are rounded.
TEST(IconPixels, EnlargingKeepsThePixelArtAndRoundsTheCorners) {
    constexpr std::array<std::string_view, 2> palette{"r#FF0000", "b#0000FF"};
    constexpr std::array<std::string_view, 4> rows{"....", ".rb.", ".bb.", "...."};
    const IconPixels p = scaleIcon(decodeIcon(IconResource{"T", palette, rows}), 16);
    ASSERT_EQ(p.width, 16);
    ASSERT_EQ(p.height, 16);
    EXPECT_EQ(p.at(7, 7), 0xFFFF0000u);
    EXPECT_EQ(p.at(8, 7), 0xFF0000FFu);
    EXPECT_EQ(p.at(7, 8), 0xFF0000FFu);
    EXPECT_EQ(p.at(4, 7), 0xFFFF0000u); // the middle of the left edge
    EXPECT_EQ(p.at(3, 7), 0u);
    EXPECT_EQ(p.at(7, 3), 0u);
    EXPECT_EQ(p.at(0, 0), 0u);
    const std::uint32_t corner = p.at(4, 4);
    EXPECT_GT(alpha(corner), 0u);
    EXPECT_LT(alpha(corner), 255u);
    EXPECT_EQ(corner & 0xFFFFFF, 0xFF0000u) << "the corner keeps its colour";
}

TEST(IconPixels, ShrinkingAveragesWhatEachPixelCovers) {
    constexpr std::array<std::string_view, 2> palette{"r#FF0000", "b#0000FF"};
    constexpr std::array<std::string_view, 2> rows{"rb", "br"};
    const IconPixels p = scaleIcon(decodeIcon(IconResource{"T", palette, rows}), 1);
    ASSERT_EQ(p.argb.size(), 1u);
    EXPECT_GT(alpha(p.at(0, 0)), 0u);
    EXPECT_EQ(p.at(0, 0) & 0xFFFFFF, 0x800080u);
}

TEST(IconPixels, NothingToDrawGivesNoPicture) {
    constexpr std::array<std::string_view, 1> palette{"r#FF0000"};
    EXPECT_TRUE(scaleIcon(decodeIcon(IconResource{"T", palette, {}}), 16).argb.empty());
    constexpr std::array<std::string_view, 1> rows{"r"};
    EXPECT_TRUE(scaleIcon(decodeIcon(IconResource{"T", palette, rows}), 0).argb.empty());
}

// The desktop's sizes of the program's own icon: square, clear where the art
// is clear, and with edge pixels between clear and opaque.
TEST(IconPixels, TheProgramIconAtEveryDesktopSize) {
    const IconResource* icon = nullptr;
    for (const IconResource& i : vx::res::programResources().icons) {
        if (i.name == vx::res::R_ICON) {
            icon = &i;
        }
    }
    ASSERT_NE(icon, nullptr);
    const IconPixels art = decodeIcon(*icon);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const IconPixels p = scaleIcon(art, size);
        ASSERT_EQ(p.width, size);
        ASSERT_EQ(p.height, size);
        int clear = 0;
        int opaque = 0;
        int edge = 0;
        for (std::uint32_t px : p.argb) {
            (alpha(px) == 0 ? clear : alpha(px) == 255 ? opaque : edge)++;
        }
        EXPECT_EQ(p.at(0, 0), 0u) << size;
        EXPECT_GT(opaque, size * size / 2) << size;
        EXPECT_GT(clear, 0) << size;
        EXPECT_GT(edge, 0) << size;
    }
}

} // namespace
