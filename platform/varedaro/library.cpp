// The library's entry points by ordinal, and what its dialogs share.
#include "win/varedaro.h"

#include <cstring>

#include "folderdialog.h"
#include "win/user.h"

// The cast drops the signature: the caller must cast back to the one that belongs to the ordinal,
// as the chooser takes an options word and the creator does not.
FARPROC VaredaroProcAddress(int ordinal) {
    switch (ordinal) {
    case VAREDARO_CHOOSE_FOLDER:
        return reinterpret_cast<FARPROC>(&varedaro::chooseFolder);
    case VAREDARO_CREATE_FOLDER:
        return reinterpret_cast<FARPROC>(&varedaro::createFolder);
    default:
        return nullptr;
    }
}

namespace varedaro {

std::string ownerString(HWND owner, UINT id) {
    char text[80] = {};
    LoadString(GetWindowInstance(owner), id, text, sizeof text);
    return text;
}

void fillBuffer(char* buffer, std::size_t size, const std::string& text) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // One byte is kept for the terminator: 20 characters into 16 bytes copy 15.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace varedaro
