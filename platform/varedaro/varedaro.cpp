#include "win/varedaro.h"

// Placeholder until the folder dialogs exist.
FARPROC VaredaroProcAddress(int) {
    return nullptr;
}
