// The job list: one movable global block per line, kept in number order.
#include "jobstore/joblist.h"

#include <cstring>
#include <limits>

#include "win/dos.h"
#include "win/kernel.h"
#include "win/user.h"

namespace vx::jobstore {

JobListState JobList;

namespace {

constexpr int MAX_TITLE = 255;
constexpr int MAX_LINES = std::numeric_limits<std::int16_t>::max();
// Enough for any folder line before it is cut to what `length` can hold.
constexpr int LINE_BUFFER = 1024;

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

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The title of a job file, or false when the file holds no whole title.
bool readTitle(const char* name, char* title, BYTE& length) {
    OFSTRUCT of;
    const HFILE file = OpenFile(name, &of, OF_READ);
    if (file == HFILE_ERROR) {
        return false;
    }
    // The length byte and the longest title it can promise, in one read.
    BYTE head[1 + MAX_TITLE];
    const UINT got = _lread(file, head, sizeof head);
    _lclose(file);
    if (got == 0 || got == static_cast<UINT>(HFILE_ERROR)) {
        return false;
    }
    length = head[0];
    std::memcpy(title, head + 1, length < got ? length : got - 1);
    return got >= 1u + length;
}

void insert(HGLOBAL handle, BYTE number) {
    // The cached tail is trusted only while it still ends the list.
    if (JobList.tail != 0 && JobList.head != 0 && GlobalSize(JobList.tail) != 0 &&
        nextOf(JobList.tail) == 0 && numberOf(JobList.tail) <= number) {
        setNext(JobList.tail, handle);
        JobList.tail = handle;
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

} // namespace

void clear() {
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
    clear();
    find_t found;
    for (unsigned rc = _dos_findfirst("*.vxo", _A_NORMAL, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        addEntry(found.name, EntryKind::JobFile);
    }
    for (unsigned rc = _dos_findfirst("*", _A_SUBDIR, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        if ((found.attrib & _A_SUBDIR) != 0 && found.name[0] != '.') {
            addEntry(found.name, EntryKind::Folder);
        }
    }
    return updateNextFree();
}

void addEntry(const char* name, EntryKind kind) {
    if (name == nullptr || JobList.lineCount == MAX_LINES) {
        return;
    }
    char text[LINE_BUFFER];
    BYTE length = 0;
    BYTE number = 0;
    if (kind == EntryKind::JobFile) {
        // The number comes from the name alone: three leading digits.
        if (!isDigit(name[0]) || !isDigit(name[1]) || !isDigit(name[2])) {
            return;
        }
        if (!readTitle(name, text, length)) {
            return;
        }
        number = static_cast<BYTE>((name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0'));
    } else {
        const char* label = JobList.folderLabel != nullptr ? JobList.folderLabel : "";
        const int written = wsprintf(text, "%-9s - %s -", name, label);
        // `length` has 8 bits: a longer line is cut rather than wrapped.
        length = static_cast<BYTE>(written > MAX_TITLE ? MAX_TITLE : written);
        number = FOLDER_NUMBER;
    }
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(JobEntry) + length + 1);
    if (handle == 0) {
        return;
    }
    {
        const LockedEntry entry(handle);
        entry->next = 0;
        entry->number = number;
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
    const auto wanted = static_cast<BYTE>(number);
    HGLOBAL previous = 0;
    for (HGLOBAL current = JobList.head; current != 0; current = nextOf(current)) {
        if (numberOf(current) != wanted) {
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

WORD updateNextFree() {
    WORD counter = 1;
    for (HGLOBAL current = JobList.head;
         current != 0 && numberOf(current) == static_cast<BYTE>(counter);
         current = nextOf(current)) {
        ++counter;
    }
    JobList.nextFree = counter;
    return counter;
}

} // namespace vx::jobstore
