#include "app/state.h"

#include "win/user.h"

namespace vx::app {

HINSTANCE appInstance = 0;
HWND mainWindow = 0;
HACCEL accelTable = 0;
HWND statusDialog = -1;
char* appTitle = nullptr;
char* folderLabel = nullptr;
std::array<char, 128> currentPath{};
std::array<char, 2048> plotterKeys{};
std::int16_t deviceNumber = -1;
std::array<char, 16> portName{};
std::array<char, 80> portSettings{};
WORD windowX = 0, windowY = 0, windowWidth = CW_USEDEFAULT, windowHeight = CW_USEDEFAULT;

} // namespace vx::app
