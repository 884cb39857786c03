// The program's icon: a pen plotter drawing on its bed.
#include <array>
#include <string_view>

#include "res/ids.h"
#include "res/resources.h"

namespace vx::res {

extern const std::span<const IconResource> iconTable;

namespace {

// An entry is the drawing character, '#' and six hex digits; decodeIcon passes over entries that
// are not 8 characters long. Case counts: 'g' is grey and 'G' is green. The dot has no entry,
// which is what makes it clear.
constexpr std::array<std::string_view, 8> palette{
    "k#000000", "w#FFFFFF", "g#C0C0C0", "d#808080", "b#000080", "y#FFFF00", "r#FF0000", "G#00C000",
};

// Two rows stand on each source line, the even one on the left, counting from 0. All rows should
// stay equally long, as decodeIcon takes the longest as the width and leaves the rest of a shorter
// one clear.
constexpr std::array<std::string_view, 32> plotter{
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "...kkkkkkkkkkkkkkkkkkkkkkkkkk...", "...kwwwwwwwwwwwwwwwwwwwwwwwwk...",
    "...kwwwwwwwwwwwwkkkkkkkwwwwwk...", "...kwwwwwwwwwwwwkykkkykwwwwwk...",
    ".kkkkkkkkkkkkkkkkyyyyykkkkkkkkk.", ".kbbbbbbbbbbbbbbkyyyyykbbbbbbbk.",
    ".kkkkkkkkkkkkkkkkyyyyykkkkkkkkk.", "...kwwwwwwwwwwwwkyyyyykwwwwwk...",
    "...kwwwwwwwwwwwwkyyyyykwwwwwk...", "...kwwwrrrrrwwwwkkkkkkkwwwwwk...",
    "...kwwrrwwwrrwwwwwwkwwwwwwwwk...", "...kwrrwwwwwrrwwwwwrwwwwwwwwk...",
    "...kwwwwwwwwwrrwwwrrwwwwwwwwk...", "...kwwwwwwwwwwrrrrrwwwwwwwwwk...",
    "...kwwwwwwwwwwwwwwwwwwwwwwwwk...", ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.",
    ".kddddddddddddddddddddddddddddk.", ".kggggggggggggggggggggggggggggk.",
    ".kggggggggggggggggggggggggggggk.", ".kggddddddddddggggggggggGgrgggk.",
    ".kggggggggggggggggggggggggggggk.", ".kggggggggggggggggggggggggggggk.",
    ".kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk.", "...kkk....................kkk...",
    "................................", "................................",
};

// The about box's icon control uses the same R_ICON name.
constexpr std::array icons{
    IconResource{R_ICON, palette, plotter},
};

} // namespace

const std::span<const IconResource> iconTable{icons};

} // namespace vx::res
