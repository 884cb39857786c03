// What the tests read back: every message box shown, and every TextOut
// while recording.
#include "gui/gui_internal.h"
#include "gui_reset.h"
#include "testing/testing.h"

namespace platform::test {
namespace {

std::vector<MessageBoxRecord> boxes;
std::vector<std::uint64_t> boxSerials; // beside boxes: which box each one is
std::vector<TextOutRecord> textOuts;

// Every box from the start of the process on, so that a test sees the boxes
// its set-up showed too.
[[maybe_unused]] const bool watchingBoxes = [] {
    detail::setMessageBoxWatch({
        [](std::uint64_t serial, HWND owner, const std::string& text, const std::string& caption,
           UINT type) {
            boxes.push_back({owner, text, caption, type, 0});
            boxSerials.push_back(serial);
        },
        [](std::uint64_t serial, int result) {
            // The test may have taken the records while the box was open.
            for (std::size_t i = 0; i < boxSerials.size(); ++i) {
                if (boxSerials[i] == serial) {
                    boxes[i].result = result;
                }
            }
        },
    });
    return true;
}();

} // namespace

void forgetRecords() {
    boxes.clear();
    boxSerials.clear();
    detail::setTextOutWatch(nullptr);
    textOuts.clear();
}

std::vector<MessageBoxRecord> takeMessageBoxes() {
    std::vector<MessageBoxRecord> out;
    out.swap(boxes);
    boxSerials.clear();
    return out;
}

void startTextOutRecording() {
    textOuts.clear();
    detail::setTextOutWatch([](HDC hdc, int x, int y, std::string_view text) {
        textOuts.push_back({hdc, x, y, std::string(text)});
    });
}

std::vector<TextOutRecord> takeTextOutRecords() {
    std::vector<TextOutRecord> out;
    out.swap(textOuts);
    return out;
}

} // namespace platform::test
