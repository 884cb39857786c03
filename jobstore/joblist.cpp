// The job list: one movable global block per line, kept in number order.
#include "jobstore/joblist.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "jobstore/jobfile.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace vx::jobstore {

JobListState JobList;

namespace {

constexpr std::size_t MAX_TITLE = 255;
static_assert(MAX_LINES == std::numeric_limits<std::int16_t>::max());

// A locked entry for the span of one operation.
class LockedEntry {
  public:
    explicit LockedEntry(HGLOBAL handle)
        : handle_(handle), entry_(static_cast<JobEntry*>(GlobalLock(handle))) {}
    LockedEntry(const LockedEntry&) = delete;
    LockedEntry& operator=(const LockedEntry&) = delete;
    ~LockedEntry() {
        if (entry_ != nullptr) {
            GlobalUnlock(handle_);
        }
    }
    JobEntry* operator->() const { return entry_; }
    explicit operator bool() const { return entry_ != nullptr; }

  private:
    HGLOBAL handle_;
    JobEntry* entry_;
};

BYTE numberOf(HGLOBAL handle) {
    const LockedEntry entry(handle);
    return entry ? entry->number : 0;
}

HGLOBAL nextOf(HGLOBAL handle) {
    const LockedEntry entry(handle);
    return entry ? entry->next : 0;
}

void setNext(HGLOBAL handle, HGLOBAL next) {
    const LockedEntry entry(handle);
    if (entry) {
        entry->next = next;
    }
}

// The title and size of a job file, or false when it holds no whole title.
// Opened in the folder held for a rebuild, or else by its DOS name.
bool readTitle(HDOSFOLDER folder, const char* name, JobLine& line) {
    OFSTRUCT of;
    LONG size = HFILE_ERROR;
    const HFILE file =
        folder != 0 ? DosOpenInFolder(folder, name, &of, &size) : OpenFile(name, &of, OF_READ);
    if (file == HFILE_ERROR) {
        return false;
    }
    // The length byte and the longest title it can promise, in one read.
    BYTE head[1 + MAX_TITLE];
    const UINT got = _lread(file, head, sizeof head);
    if (folder == 0 && got != static_cast<UINT>(HFILE_ERROR)) {
        size = _llseek(file, 0, 2);
    }
    _lclose(file);
    if (got == static_cast<UINT>(HFILE_ERROR) || !listable(head, got) || size == HFILE_ERROR) {
        return false;
    }
    line.length = head[0];
    std::memcpy(line.text, head + 1, line.length);
    line.size = size;
    return true;
}

// What follows a folder's name on its line: " - ", the label, " -". Made
// once for all the folder lines of a rebuild.
struct FolderTail {
    char text[MAX_TITLE];
    std::size_t length = 0;
    explicit FolderTail(std::string_view label) {
        for (const std::string_view part :
             {std::string_view(" - "), label, std::string_view(" -")}) {
            const std::size_t count = std::min(part.size(), MAX_TITLE - length);
            std::memcpy(text + length, part.data(), count);
            length += count;
        }
    }
};

// The name padded to nine and the tail: what wsprintf's "%-9s - %s -"
// gives, cut to what `length` holds (a longer line is cut rather than
// wrapped). Written out, since the rebuild makes one per folder.
BYTE folderLine(const char* name, const FolderTail& tail, char* text) {
    std::size_t at = 0;
    for (; at < MAX_TITLE && name[at] != '\0'; ++at) {
        text[at] = name[at];
    }
    if (at < 9) {
        std::memset(text + at, ' ', 9 - at);
        at = 9;
    }
    const std::size_t count = std::min(tail.length, MAX_TITLE - at);
    std::memcpy(text + at, tail.text, count);
    return static_cast<BYTE>(at + count);
}

std::array<char, 16> ownName(int number) {
    std::array<char, 16> name{};
    if (number < 0 || number > 999) {
        std::snprintf(name.data(), name.size(), JOB_NAME_FORMAT, number, JOB_EXTENSION);
        return name;
    }
    // What JOB_NAME_FORMAT gives, written out: a rebuild asks for it twice per
    // job file.
    name[0] = static_cast<char>('0' + number / 100);
    name[1] = static_cast<char>('0' + number / 10 % 10);
    name[2] = static_cast<char>('0' + number % 10);
    std::memcpy(name.data() + 3, JOB_EXTENSION, std::strlen(JOB_EXTENSION) + 1);
    return name;
}

// Of several files whose names differ only in case, the one a DOS path
// reaches is the number's file; the others are never recalled nor replaced,
// so they are not listed.
bool shadowedTwin(const char* name, const std::array<char, 16>& own) {
    if (std::strcmp(name, own.data()) == 0 || !equalsIgnoringCase(name, own.data())) {
        return false;
    }
    find_t found;
    if (_dos_findfirst(own.data(), _A_NORMAL, &found) != 0) {
        return true; // the name reaches something that is no file
    }
    _dos_findclose(&found);
    return std::strcmp(found.name, name) != 0;
}

bool isJobLine(HGLOBAL handle, BYTE number) {
    const LockedEntry entry(handle);
    return entry && entry->number == number && entry->named != 0;
}

// A file's line, read in the held folder when one is given.
bool lineOf(HDOSFOLDER folder, const char* name, JobLine& line) {
    // The number comes from the name alone: three leading digits.
    if (name == nullptr || !isDigit(name[0]) || !isDigit(name[1]) || !isDigit(name[2])) {
        return false;
    }
    const int digits = (name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0');
    const auto own = ownName(digits);
    if (shadowedTwin(name, own) || !readTitle(folder, name, line)) {
        return false;
    }
    line.number = static_cast<BYTE>(digits);
    line.named = equalsIgnoringCase(name, own.data()) && digits <= 255;
    return true;
}

// Appends after the cached tail, trusted only while it still ends the list
// and holds no higher number; one lock of it, since a rebuild appends every
// folder line.
bool appendAtTail(HGLOBAL handle, BYTE number) {
    if (JobList.tail == 0 || JobList.head == 0) {
        return false;
    }
    const LockedEntry tail(JobList.tail);
    if (!tail || tail->next != 0 || tail->number > number) {
        return false;
    }
    tail->next = handle;
    JobList.tail = handle;
    return true;
}

void insert(HGLOBAL handle, BYTE number) {
    if (appendAtTail(handle, number)) {
        return;
    }
    HGLOBAL previous = 0;
    HGLOBAL current = JobList.head;
    while (current != 0 && numberOf(current) <= number) {
        previous = current;
        current = nextOf(current);
    }
    setNext(handle, current);
    if (previous == 0) {
        JobList.head = handle;
    } else {
        setNext(previous, handle);
    }
    if (current == 0) {
        JobList.tail = handle;
    }
}

// Unlinks and frees the first line of the number (of its own file only, when
// asked).
void removeFirst(BYTE wanted, bool ownFileOnly) {
    HGLOBAL previous = 0;
    for (HGLOBAL current = JobList.head; current != 0; current = nextOf(current)) {
        if (ownFileOnly ? !isJobLine(current, wanted) : numberOf(current) != wanted) {
            previous = current;
            continue;
        }
        const HGLOBAL next = nextOf(current);
        if (previous == 0) {
            JobList.head = next;
        } else {
            setNext(previous, next);
        }
        if (current == JobList.tail) {
            JobList.tail = previous;
        }
        GlobalFree(current);
        --JobList.lineCount;
        return;
    }
}

// Inserts one line, unless the list is full or the block cannot be had.
void addLine(BYTE number, BYTE named, const char* text, BYTE length) {
    if (JobList.lineCount == MAX_LINES) {
        return;
    }
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(JobEntry) + length + 1);
    if (handle == 0) {
        return;
    }
    {
        const LockedEntry entry(handle);
        entry->next = 0;
        entry->number = number;
        entry->named = named;
        entry->length = length;
        std::memcpy(entry->text, text, length);
        entry->text[length] = '\0';
    }
    if (length + 2 > JobList.longestLine) {
        JobList.longestLine = static_cast<std::int16_t>(length + 2);
    }
    insert(handle, number);
    ++JobList.lineCount;
}

void addJobLine(const JobLine& line) {
    addLine(line.number, line.named ? 1 : 0, line.text, line.length);
}

void addFolderLine(const char* name, const FolderTail& tail) {
    char text[MAX_TITLE];
    const BYTE length = folderLine(name, tail, text);
    addLine(FOLDER_NUMBER, 0, text, length);
}

FolderTail folderTail() {
    return FolderTail(JobList.folderLabel != nullptr ? JobList.folderLabel : "");
}

} // namespace

void clear() {
    ++JobList.edits;
    HGLOBAL current = JobList.head;
    while (current != 0) {
        const HGLOBAL next = nextOf(current);
        GlobalFree(current);
        current = next;
    }
    JobList.head = 0;
    JobList.lineCount = 0;
    JobList.longestLine = 0;
    JobList.nextFree = 1;
    JobList.tail = 0;
}

void reset() {
    clear();
    JobList = JobListState{};
}

WORD rebuild() {
    // Nothing in the folder changed since the list was read from it (the
    // kernel says so, where it sees every change) and the list was not
    // edited since: it is what reading the folder would give.
    const DWORD mark = DosFolderMark();
    if (mark != 0 && mark == JobList.builtMark && JobList.edits == JobList.builtEdits &&
        JobList.folderLabel == JobList.builtLabel) {
        return JobList.nextFree;
    }
    clear();
    forEachJobLine([](const char*, const JobLine& line) { addJobLine(line); });
    const FolderTail tail = folderTail();
    find_t found;
    for (unsigned rc = _dos_findfirst("*", _A_SUBDIR | DOS_A_FOLDERS_ONLY, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        if ((found.attrib & _A_SUBDIR) != 0 && found.name[0] != '.') {
            addFolderLine(found.name, tail);
        }
    }
    const WORD next = updateNextFree();
    // Kept only when nothing changed while the folder was read.
    JobList.builtMark = DosFolderMark() == mark ? mark : 0;
    JobList.builtEdits = JobList.edits;
    JobList.builtLabel = JobList.folderLabel;
    return next;
}

void addEntry(const char* name, EntryKind kind) {
    ++JobList.edits;
    if (name == nullptr) {
        return;
    }
    if (kind == EntryKind::Folder) {
        addFolderLine(name, folderTail());
        return;
    }
    JobLine line;
    if (JobList.lineCount < MAX_LINES && jobLine(name, line)) {
        addJobLine(line);
    }
}

bool jobLine(const char* name, JobLine& line) {
    return lineOf(0, name, line);
}

void forEachJobLine(const std::function<void(const char* name, const JobLine& line)>& visit) {
    // The folder is resolved once for every job file; should it be renamed or
    // replaced meanwhile, each title still comes from the folder searched.
    const HDOSFOLDER folder = DosOpenFolder(".");
    find_t found;
    // With folders asked for, the search gives names without a stat of each
    // file; the title read looks at the file anyway.
    for (unsigned rc = _dos_findfirst("*.vxo", _A_SUBDIR, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        JobLine line;
        if ((found.attrib & _A_SUBDIR) == 0 && lineOf(folder, found.name, line)) {
            visit(found.name, line);
        }
    }
    DosCloseFolder(folder);
}

bool listable(const BYTE* data, UINT size) {
    return size >= 1 && size >= 1u + data[0];
}

bool recallable(const JobLine& line) {
    return line.named && line.size <= JOB_FILE_LIMIT;
}

HGLOBAL findByNumber(int number) {
    const auto wanted = static_cast<BYTE>(number);
    for (HGLOBAL current = JobList.head; current != 0; current = nextOf(current)) {
        if (numberOf(current) == wanted) {
            return current;
        }
    }
    return 0;
}

void removeByNumber(int number) {
    ++JobList.edits;
    removeFirst(static_cast<BYTE>(number), false);
}

// The walk of the classic program stopped at a repeated number (1, 1, 2
// gave 2) and at a job 0 (000.vxo gave 1 beside 001.vxo), handing a save
// without a number a job that is stored. Lines are in number order, so the
// lowest number from 1 that no line holds is the first gap.
WORD updateNextFree() {
    WORD counter = 1;
    for (HGLOBAL current = JobList.head; current != 0; current = nextOf(current)) {
        const BYTE number = numberOf(current);
        if (number > counter) {
            break;
        }
        if (number == counter) {
            ++counter;
        }
    }
    JobList.nextFree = counter;
    return counter;
}

HGLOBAL findJob(int number) {
    const auto wanted = static_cast<BYTE>(number);
    for (HGLOBAL current = JobList.head; current != 0; current = nextOf(current)) {
        if (isJobLine(current, wanted)) {
            return current;
        }
    }
    return 0;
}

void removeJob(int number) {
    ++JobList.edits;
    removeFirst(static_cast<BYTE>(number), true);
}

int freeJobNumber() {
    int number = JobList.nextFree;
    // The list may be older than the folder (another program on a shared
    // folder, a file copied in): the disk has the last word.
    while (number <= 255 &&
           (findByNumber(number) != 0 || DosEntryKind(ownName(number).data()) != DOS_ENTRY_NONE)) {
        ++number;
    }
    return number;
}

bool roomFor(int number) {
    return JobList.lineCount < MAX_LINES || findJob(number) != 0;
}

} // namespace vx::jobstore
