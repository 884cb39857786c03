#include "app/startup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/job_folder_entry.h"
#include "app/mainwnd.h"
#include "app/state.h"
#include "host/host.h"
#include "host/log.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "res/ids.h"
#include "res/resources.h"
#include "win/windows.h"

namespace vx::app {

namespace {

constexpr int PROFILE_VALUE_SIZE = 80;

// Reads one "%u" as the run-time library would into a 16-bit variable; a
// text that does not read leaves the variable as it was.
void readPlacement(const char* text, WORD* value) {
    unsigned v = 0;
    if (std::sscanf(text, "%u", &v) == 1) {
        *value = static_cast<WORD>(v);
    }
}

// A copy of a string of the table in fixed local memory; nullptr when the
// memory cannot be had.
char* keepString(HINSTANCE instance, UINT id, HLOCAL* memory) {
    char text[80] = {};
    const int length = std::max(0, LoadString(instance, id, text, sizeof text));
    *memory = LocalAlloc(LMEM_FIXED, static_cast<UINT>(length) + 1);
    if (*memory == 0) {
        return nullptr;
    }
    auto* kept = static_cast<char*>(LocalLock(*memory));
    if (kept == nullptr) {
        LocalFree(*memory);
        *memory = 0;
        return nullptr;
    }
    std::memcpy(kept, text, static_cast<std::size_t>(length));
    kept[length] = '\0';
    return kept;
}

// What the link needs from the program: it is handed again whenever the
// window or the kept title changes.
void attachLink() {
    link::attach({.instance = App.appInstance,
                  .window = App.mainWindow,
                  .title = App.appTitle,
                  .jobStored = showStoredJob});
}

void releaseStrings() {
    if (App.titleMemory != 0) {
        LocalFree(App.titleMemory);
    }
    if (App.labelMemory != 0) {
        LocalFree(App.labelMemory);
    }
    App.titleMemory = App.labelMemory = 0;
    App.appTitle = App.folderLabel = nullptr;
    jobstore::JobList.folderLabel = nullptr;
    attachLink();
}

namespace lg = platform::log;

// "PATH:LINE" of a key of tov.ini (or its section, without a key), for the
// lines that report a configuration problem.
std::string where(const char* section, const char* key) {
    const platform::ProfileSource source = platform::profileSource(PROFILE_FILE, section, key);
    return source.line > 0 ? source.path + ":" + std::to_string(source.line) : source.path;
}

// Why no plotter is offered: the file, the section or its entries. The
// program ends on it.
void reportNoPlotter() {
    const platform::ProfileSource file = platform::profileSource(PROFILE_FILE, nullptr, nullptr);
    if (!file.exists) {
        lg::write(lg::Level::Error, "no plotter offered: %s: no such file", file.path.c_str());
        return;
    }
    if (file.wide) {
        lg::write(lg::Level::Error,
                  "no plotter offered: %s: saved as UTF-16 (\"Unicode\"), which is not read: "
                  "save it as ANSI or UTF-8",
                  file.path.c_str());
        return;
    }
    const std::string section = where(PLOTTERS_SECTION, nullptr);
    if (section == file.path) {
        lg::write(lg::Level::Error, "no plotter offered: %s: no section [plotters]",
                  section.c_str());
        return;
    }
    lg::write(lg::Level::Error,
              "no plotter offered: %s: no entry of [plotters] is usable with 0 as its sixth field",
              section.c_str());
}

// Entries that can never be offered because they cannot be read: passed
// over as before, and each said once.
void reportUnusableEntries() {
    const std::vector<const char*> read = plotterKeyList();
    const std::vector<std::string> all = allPlotterNames();
    for (const char* key : read) {
        if (std::strchr(key, ',') != nullptr) {
            lg::write(lg::Level::Warn, "%s: plotter name \"%s\" has a comma: passed over",
                      where(PLOTTERS_SECTION, key).c_str(), key);
            continue;
        }
        char value[PROFILE_VALUE_SIZE] = {};
        GetPrivateProfileString(PLOTTERS_SECTION, key, "", value, sizeof value, PROFILE_FILE);
        DeviceEntry entry;
        if (!parseDeviceEntry(value, &entry)) {
            lg::write(lg::Level::Warn,
                      "%s: plotter \"%s\": cannot read \"%s\" as NUMBER,X,Y,Z,N,0,PORT (a port "
                      "of 1 to 15 characters, no comma): passed over",
                      where(PLOTTERS_SECTION, key).c_str(), key, value);
        }
    }
    // Names that do not fit whole in the room they are read in are never seen.
    for (std::size_t i = read.size(); i < all.size(); ++i) {
        lg::write(lg::Level::Warn,
                  "%s: plotter \"%s\": past the %d bytes of plotter names read at start: "
                  "passed over",
                  where(PLOTTERS_SECTION, all[i].c_str()).c_str(), all[i].c_str(),
                  PLOTTER_KEYS_SIZE);
    }
}

// The job folder of tov.ini becomes the current folder; C:\VESSAROS when it
// cannot be entered.
void enterJobFolder() {
    const std::array<char, 80> configured = configuredJobFolder();
    const char* folder = configured.data();
    enterJobFolderDrive(folder);
    if (_chdir(folder) != 0) {
        lg::write(lg::Level::Warn, "%s: job folder %s cannot be entered: %s instead",
                  where(TOVINFO_SECTION, JOB_FOLDER_KEY).c_str(), folder, DEFAULT_JOB_FOLDER);
        _chdrive(DEFAULT_JOB_FOLDER[0] - 'A' + 1);
        if (_chdir(DEFAULT_JOB_FOLDER) != 0) {
            const std::optional<std::string> host = platform::hostPath(DEFAULT_JOB_FOLDER);
            lg::write(lg::Level::Warn, "job folder %s (%s) cannot be entered either",
                      DEFAULT_JOB_FOLDER, host ? host->c_str() : "no such drive");
        }
    }
    jobstore::removeLeftovers();
}

// The one line that says what this run serves.
void reportStart(const char* plotterName) {
    const std::optional<std::string> folder = platform::hostPath(App.currentPath.data());
    std::string plotter = "none chosen yet";
    if (link::theLink.state == link::LinkState::Opening) {
        plotter = std::string(plotterName) + " on " + App.portName.data() + " (" +
                  platform::portDescription(App.portName.data()) + ")";
    }
    lg::write(lg::Level::Info, "started%s: home %s, job folder %s (%s), plotter %s",
              platform::serviceMode() ? " in service mode" : "", platform::homeDir().c_str(),
              App.currentPath.data(), folder ? folder->c_str() : "no such drive", plotter.c_str());
}

void refreshCurrentPath() {
    std::array<char, 128> path{};
    if (_getcwd(path.data(), static_cast<int>(path.size())) != nullptr) {
        App.currentPath = path;
    }
    App.currentPath.back() = '\0';
}

} // namespace

int runMessageLoop() {
    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) {
        if (link::theLink.statusDialog != -1 && IsDialogMessage(link::theLink.statusDialog, &msg)) {
            continue;
        }
        if (TranslateAccelerator(msg.hwnd, App.accelTable, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return static_cast<int>(msg.wParam);
}

bool readOfferedDevice(const char* key, DeviceEntry* entry) {
    if (std::strchr(key, ',') != nullptr) {
        return false; // the Devices item text would split at it
    }
    char value[PROFILE_VALUE_SIZE] = {};
    GetPrivateProfileString(PLOTTERS_SECTION, key, "", value, sizeof value, PROFILE_FILE);
    return parseDeviceEntry(value, entry) && entry->offered == 0;
}

std::vector<const char*> plotterKeyList() {
    std::vector<const char*> keys;
    const char* p = App.plotterKeys.data();
    const char* end = p + App.plotterKeys.size();
    while (p < end && *p != '\0') {
        const std::size_t length = strnlen(p, static_cast<std::size_t>(end - p));
        if (p + length == end) {
            break; // a name cut off by the end of the buffer
        }
        keys.push_back(p);
        p += length + 1;
    }
    return keys;
}

void parseCommandLine(std::span<char* const> args) {
    App.windowX = 0;
    App.windowY = 0;
    App.windowWidth = CW_USEDEFAULT;
    App.windowHeight = CW_USEDEFAULT;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const char* arg = args[i];
        if (arg == nullptr || arg[0] != '-') {
            break;
        }
        if (arg[1] != 'w') {
            continue;
        }
        readPlacement(arg + 2, &App.windowX);
        // Missing arguments at the end leave their values at the defaults.
        for (WORD* value : {&App.windowY, &App.windowWidth, &App.windowHeight}) {
            if (i + 1 < args.size()) {
                readPlacement(args[++i], value);
            }
        }
    }
}

std::vector<std::string> splitCommandLine(const char* commandLine) {
    std::vector<std::string> args{"vessaro"};
    std::string current;
    for (const char* p = commandLine != nullptr ? commandLine : ""; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t') {
            if (!current.empty()) {
                args.push_back(current);
                current.clear();
            }
        } else {
            current += *p;
        }
    }
    if (!current.empty()) {
        args.push_back(current);
    }
    return args;
}

link::PortSelection chosenPort() {
    return {.portName = App.portName,
            .deviceNumber = App.deviceNumber,
            .portSettings = App.portSettings};
}

void makePortSettings() {
    std::snprintf(App.portSettings.data(), App.portSettings.size(), "%s%s", App.portName.data(),
                  App.deviceNumber == -1 ? "9600,e,8,1" : "9600,n,8,1");
}

bool initApplication(HINSTANCE instance) {
    LoadString(instance, res::IDS_TITLE, App.className.data(), App.className.size());

    App.plotterKeys.fill('\0');
    GetPrivateProfileString(PLOTTERS_SECTION, nullptr, "", App.plotterKeys.data(),
                            static_cast<int>(App.plotterKeys.size()), PROFILE_FILE);
    reportUnusableEntries();
    DeviceEntry chosen;
    bool found = false;
    for (const char* key : plotterKeyList()) {
        if (readOfferedDevice(key, &chosen)) {
            found = true;
            App.plotterName = key;
            break;
        }
    }
    if (!found) {
        reportNoPlotter();
        if (platform::serviceMode()) {
            App.exitCode = platform::EXIT_CONFIG; // nobody could read the box
            return false;
        }
        char text[80] = {};
        LoadString(instance, res::IDS_NO_DEVICES, text, sizeof text);
        MessageBox(0, text, App.className.data(), MB_ICONSTOP | MB_SYSTEMMODAL);
        return false;
    }
    App.deviceNumber = static_cast<std::int16_t>(chosen.number == DEVICE_NONE ? -1 : chosen.number);
    std::snprintf(App.portName.data(), App.portName.size(), "%s", chosen.port);
    makePortSettings();

    App.accelTable = LoadAccelerators(instance, res::R_ACCEL);

    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = VX_MWNDO;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, res::R_ICON);
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = res::R_MENU;
    wc.lpszClassName = App.className.data();
    // Without the class no window can be made: end as with no device.
    if (RegisterClass(&wc) == FALSE) {
        lg::write(lg::Level::Error, "the window class cannot be registered: ending");
        return false;
    }
    return true;
}

bool initInstance(HINSTANCE instance, int cmdShow) {
    App.appInstance = instance;
    App.mainWindow = 0;
    App.released = false;
    link::reset();

    enterJobFolder();
    refreshCurrentPath();

    attachLink();

    App.appTitle = keepString(instance, res::IDS_TITLE, &App.titleMemory);
    App.folderLabel = keepString(instance, res::IDS_FOLDER_LABEL, &App.labelMemory);
    if (App.appTitle == nullptr || App.folderLabel == nullptr) {
        releaseStrings();
        return false;
    }
    jobstore::JobList.folderLabel = App.folderLabel;

    App.mainWindow = CreateWindow(
        App.appTitle, App.appTitle, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, App.windowX,
        App.windowY, App.windowWidth, App.windowHeight, 0, 0, instance, nullptr);
    if (App.mainWindow == 0) {
        jobstore::clear();
        releaseStrings();
        return false;
    }
    attachLink();
    ShowWindow(App.mainWindow, cmdShow);
    UpdateWindow(App.mainWindow);
    setCaption(App.mainWindow);

    App.aboutProc = MakeProcInstance(VX_ABOX, instance);

    link::statusStart(App.plotterName);
    const UINT state = GetMenuState(GetMenu(App.mainWindow), res::IDM_DEVICE_FIRST, MF_BYCOMMAND);
    if (state != static_cast<UINT>(-1) && (state & MF_CHECKED) != 0) {
        link::requestOpen(chosenPort());
    }
    reportStart(App.plotterName.c_str());
    return true;
}

void setCaption(HWND hwnd) {
    refreshCurrentPath();
    // The caption holds at most 159 characters, as its 160-byte buffer did.
    std::string caption = App.appTitle != nullptr ? App.appTitle : App.className.data();
    caption.append(" - ").append(App.currentPath.data());
    caption.resize(std::min<std::size_t>(caption.size(), 159));
    SetWindowText(hwnd, caption.c_str());
}

LRESULT shutDown(HWND /*hwnd*/, bool destroy) {
    // After Windows was told it may end, everything is already closed and
    // released; a later close only destroys the window.
    if (!App.released) {
        lg::write(lg::Level::Info, "shutting down");
        link::requestClose();
        link::statusStop();
        jobstore::clear();
        releaseStrings();
        App.released = true;
    }
    if (destroy) {
        DestroyWindow(App.mainWindow);
    }
    return 1;
}

// A second start in service mode only exits: nobody looks at the window.
bool secondStartRaises() {
    return !platform::serviceMode();
}

bool shutDownDone() {
    return App.released;
}

int WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int cmdShow) {
    const std::vector<std::string> words = splitCommandLine(commandLine);
    std::vector<char*> args;
    for (const std::string& word : words) {
        args.push_back(const_cast<char*>(word.c_str()));
    }
    parseCommandLine(args);

    RegisterResources(instance, res::programResources());

    if (previous != 0 && !platform::instanceLockRefusal().empty()) {
        // A second program on a plotter's home, beside one that may be
        // serving it, would fight it for the port and the records.
        lg::write(lg::Level::Error,
                  "the home %s is another user's, whose Vessaro may be serving it (%s): ending",
                  platform::homeDir().c_str(), platform::instanceLockRefusal().c_str());
        return platform::EXIT_CONFIG;
    }
    if (previous != 0) {
        // The running instance shows its window instead, as a desktop user
        // expects of a second start; in service mode it is not told.
        const platform::RaiseAnswer answer = secondStartRaises()
                                                 ? platform::askRunningInstanceToRaise()
                                                 : platform::RaiseAnswer::None;
        const char* how = answer == platform::RaiseAnswer::NoWindowService
                              ? " in service mode, with no window to show"
                          : answer == platform::RaiseAnswer::NoWindow ? ", with no window to show"
                                                                      : "";
        lg::write(lg::Level::Info, "another Vessaro serves the home %s%s: ending",
                  platform::homeDir().c_str(), how);
        PostQuitMessage(0);
        return runMessageLoop();
    }
    if (!initApplication(instance)) {
        return App.exitCode;
    }
    const bool ready = initInstance(instance, cmdShow);
    if (ready) {
        platform::serveRaiseRequests(App.mainWindow);
    } else {
        lg::write(lg::Level::Error, "the main window cannot be made: ending");
    }
    const int exitCode = ready ? runMessageLoop() : 0;
    platform::stopServingRaiseRequests();
    link::detach();
    FreeProcInstance(App.aboutProc);
    App.aboutProc = nullptr;
    return exitCode;
}

} // namespace vx::app
