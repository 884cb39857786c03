// Job files (and folder names) as the job list reads them: whatever a file
// holds, addEntry lists it exactly when it holds a whole title under a name
// with three leading digits, with that title and the number of the name; a
// rebuild keeps the list in number order with its counts right.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jobstore/joblist.h"
#include "testing/testing.h"
#include "win/kernel.h"

namespace fs = std::filesystem;
using namespace vxfuzz;
namespace js = vx::jobstore;

namespace {

char label[] = "Directory";

const char* const NAMES[] = {"001.vxo",     "120.vxo",  "000.vxo", "254.vxo",       "255.vxo",
                             "300.vxo",     "0012.vxo", "A12.vxo", "7.vxo",         "002.VXO",
                             "12.vxo",      "999.vxo",  "05x.vxo", "123456789.vxo", "1 2.vxo",
                             "042.vxo.vxo", "002.vxo"};

struct Line {
    BYTE number;
    std::string text;
};

std::vector<Line> listed() {
    std::vector<Line> lines;
    for (HGLOBAL h = js::JobList.head; h != 0;) {
        const auto* e = static_cast<const js::JobEntry*>(GlobalLock(h));
        VX_CHECK(e != nullptr);
        VX_CHECK(e->text[e->length] == '\0');
        lines.push_back({e->number, std::string(e->text, e->length)});
        const HGLOBAL next = e->next;
        GlobalUnlock(h);
        h = next;
    }
    return lines;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

void checkList() {
    const auto lines = listed();
    VX_CHECK(static_cast<int>(lines.size()) == js::JobList.lineCount);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        VX_CHECK(static_cast<int>(lines[i].text.size()) + 2 <= js::JobList.longestLine);
        if (i > 0) {
            VX_CHECK(lines[i - 1].number <= lines[i].number);
        }
    }
    // The lowest number from 1 that no line holds.
    WORD expected = 1;
    for (bool taken = true; taken;) {
        taken = false;
        for (const Line& l : lines) {
            taken = taken || l.number == expected;
        }
        expected = static_cast<WORD>(expected + (taken ? 1 : 0));
    }
    VX_CHECK(js::updateNextFree() == expected);
}

// A folder name the host can hold: no slash, no zero, not "." or "..".
std::string folderName(const std::string& raw) {
    std::string name;
    for (const char c : raw) {
        if (c != '/' && c != '\0') {
            name += c;
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name = "F";
    }
    return name.substr(0, 200);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    startOnce();
    js::JobList.folderLabel = label;
    Reader in(data, size);
    js::clear();
    clearJobFolder();

    const int files = 1 + in.byte() % 3;
    for (int f = 0; f < files; ++f) {
        const char* name = NAMES[in.byte() % std::size(NAMES)];
        const std::size_t length = in.word() % 600;
        const Bytes content = in.bytes(length);
        writeHostFile(jobFolder() + "/" + name, content);

        // Read on its own first, as the save reads the file it wrote.
        const int before = js::JobList.lineCount;
        js::addEntry(name, js::EntryKind::JobFile);
        const bool digits = digit(name[0]) && digit(name[1]) && digit(name[2]);
        const bool whole = !content.empty() && content.size() >= 1u + content[0];
        // Of names that differ only in case, one is listed: the one the name reaches.
        const bool twin = std::strcmp(name, "002.VXO") == 0 && fs::exists(jobFolder() + "/002.vxo");
        VX_CHECK(js::JobList.lineCount == before + ((digits && whole && !twin) ? 1 : 0));
        if (digits && whole && !twin) {
            const BYTE number =
                static_cast<BYTE>((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0'));
            const HGLOBAL h = js::findByNumber(number);
            VX_CHECK(h != 0);
            const auto* e = static_cast<const js::JobEntry*>(GlobalLock(h));
            VX_CHECK(e != nullptr && e->number == number);
            GlobalUnlock(h);
        }
        checkList();
    }
    const std::string folder = folderName(in.text(in.byte()));
    std::error_code ignored;
    fs::create_directory(jobFolder() + "/" + folder, ignored);

    js::rebuild();
    checkList();
    for (const Line& l : listed()) {
        if (l.number == js::FOLDER_NUMBER && l.text.find(label) != std::string::npos) {
            VX_CHECK(l.text.size() <= 255);
        }
    }
    const int number = in.byte();
    const int count = js::JobList.lineCount;
    const bool present = js::findByNumber(number) != 0;
    js::removeByNumber(number);
    VX_CHECK(js::JobList.lineCount == count - (present ? 1 : 0));
    checkList();
    js::clear();
    VX_CHECK(js::JobList.head == 0 && js::JobList.lineCount == 0);
    VX_CHECK(platform::test::liveGlobalBlocks() == 0);
    return 0;
}
