// Rebuilding the job list from the job folder, as every activation of the
// application does: a job pass over *.vxo and a folder pass over *.
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "fixture.h"
#include "gbench.h"
#include "host/host.h"
#include "jobstore/joblist.h"
#include "res/ids.h"
#include "res/resources.h"
#include "testing/core.h"
#include "win/dos.h"
#include "win/kernel.h"
#include "win/user.h"

// Every allocation of the process is counted here while the memory benchmark
// runs, so that the memory a rebuild holds at its peak and keeps afterwards can
// be read in the same run; the timed benchmarks do not pay for the counting.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> heapBytes{0};
std::atomic<long> heapPeak{0};

void counted(void* p) {
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        const long now = heapBytes += static_cast<long>(malloc_usable_size(p));
        long peak = heapPeak.load();
        while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
        }
    }
}

void uncounted(void* p) {
    if (p != nullptr && counting.load(std::memory_order_relaxed)) {
        heapBytes -= static_cast<long>(malloc_usable_size(p));
    }
}

} // namespace

extern "C" {
void* malloc(std::size_t n) {
    void* p = __libc_malloc(n);
    counted(p);
    return p;
}
void* calloc(std::size_t n, std::size_t size) {
    void* p = __libc_calloc(n, size);
    counted(p);
    return p;
}
void* realloc(void* old, std::size_t n) {
    uncounted(old);
    void* p = __libc_realloc(old, n);
    counted(p != nullptr || n == 0 ? p : old);
    return p;
}
void free(void* p) {
    uncounted(p);
    __libc_free(p);
}
}

namespace {

using vx::jobstore::JobList;

// The list holds a line per job file and per sub-folder; other files never
// show. A count that differs means the benchmark timed the wrong work.
bool listsAsExpected(benchmark::State& state, const char* dosFolder, int expectedLines) {
    if (_chdir(dosFolder) != 0) {
        state.SkipWithError("cannot enter the job folder");
        return false;
    }
    vx::jobstore::rebuild();
    if (JobList.lineCount != expectedLines) {
        state.SkipWithError(("rebuild listed " + std::to_string(JobList.lineCount) +
                             " lines instead of " + std::to_string(expectedLines))
                                .c_str());
        return false;
    }
    return true;
}

// Every rebuild reads its folder afresh, as at an activation after a while:
// two copies of the folder take turns, so that no listing the platform kept
// from the rebuild before can serve.
void rebuildFresh(benchmark::State& state, const char* folderA, const char* folderB,
                  int expectedLines) {
    if (!listsAsExpected(state, folderA, expectedLines) ||
        !listsAsExpected(state, folderB, expectedLines)) {
        return;
    }
    bool inA = false;
    for (auto _ : state) {
        state.PauseTiming();
        inA = !inA;
        _chdir(inA ? folderA : folderB);
        state.ResumeTiming();
        benchmark::DoNotOptimize(vx::jobstore::rebuild());
    }
    state.counters["lines"] = JobList.lineCount;
    vx::jobstore::clear();
}

// Rebuilds of one unchanged folder in quick succession.
void rebuildAgain(benchmark::State& state, const char* folder, int expectedLines) {
    if (!listsAsExpected(state, folder, expectedLines)) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vx::jobstore::rebuild());
    }
    state.counters["lines"] = JobList.lineCount;
    vx::jobstore::clear();
}

// The floor of an activation that finds nothing changed: one stat of the
// folder, which no check of it by the folder's state can do without.
void folderStat(benchmark::State& state, std::string folder) {
    struct stat st {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(::stat(folder.c_str(), &st));
    }
}

// Rebuilds after one job's title was rewritten in place (the file's name,
// size and inode stay): what the kernel reports is all that is read again
// of the folder's names; the titles are read again.
void rebuildChanged(benchmark::State& state, const char* folder, std::string jobFile,
                    int expectedLines) {
    if (!listsAsExpected(state, folder, expectedLines)) {
        return;
    }
    const int fd = ::open(jobFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the job file");
        return;
    }
    char letter = 'A';
    for (auto _ : state) {
        state.PauseTiming();
        letter = letter == 'A' ? 'B' : 'A';
        if (::pwrite(fd, &letter, 1, 1) != 1) {
            state.SkipWithError("cannot rewrite the title");
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(vx::jobstore::rebuild());
    }
    ::close(fd);
    state.counters["lines"] = JobList.lineCount;
    vx::jobstore::clear();
}

// The floor of a rebuild: one pass of readdir over the folder and the title
// read from each job file, nothing kept, nothing sorted. Takes turns between
// the two copies as rebuildFresh does.
void listingFloor(benchmark::State& state, std::string folderA, std::string folderB,
                  int expectedJobs) {
    bool inA = false;
    int jobs = 0;
    long entries = 0;
    for (auto _ : state) {
        inA = !inA;
        DIR* dir = opendir((inA ? folderA : folderB).c_str());
        if (dir == nullptr) {
            state.SkipWithError("cannot read the folder");
            return;
        }
        jobs = 0;
        entries = 0;
        while (const dirent* e = readdir(dir)) {
            ++entries;
            const std::string_view name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".vxo") {
                const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
                char title[256];
                if (fd >= 0 && read(fd, title, sizeof title) > 0) {
                    ++jobs;
                }
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
        closedir(dir);
    }
    if (jobs != expectedJobs) {
        state.SkipWithError("the floor read a different number of job files");
    }
    state.counters["entries"] = static_cast<double>(entries);
}

long listBytes() {
    long bytes = 0;
    for (HGLOBAL h = JobList.head; h != 0;) {
        bytes += static_cast<long>(GlobalSize(h));
        const auto* entry = static_cast<const vx::jobstore::JobEntry*>(GlobalLock(h));
        const HGLOBAL next = entry->next;
        GlobalUnlock(h);
        h = next;
    }
    return bytes;
}

// Heap beyond the list's own blocks, per entry of the folder: at the peak of a
// rebuild that reads the folder afresh, and kept once it returns (the
// platform's listing of the folder). Counted from a rebuild of a near-empty
// folder, which leaves little kept.
void listingMemory(benchmark::State& state, const char* folder, const char* smallFolder,
                   int expectedLines, long entries) {
    if (!listsAsExpected(state, folder, expectedLines)) {
        return;
    }
    long peakBeyond = 0;
    long keptBeyond = 0;
    long list = 0;
    counting = true;
    for (auto _ : state) {
        vx::jobstore::clear();
        _chdir(smallFolder);
        vx::jobstore::rebuild();
        vx::jobstore::clear();
        // The list's lines are counted as made anew, not taken from blocks
        // that earlier rebuilds freed.
        platform::test::dropKeptBlocks();
        const long base = heapBytes.load();
        heapPeak = base;
        _chdir(folder);
        vx::jobstore::rebuild();
        list = listBytes();
        peakBeyond = heapPeak.load() - base - list;
        keptBeyond = heapBytes.load() - base - list;
    }
    counting = false;
    state.counters["peak_bytes_per_entry"] = static_cast<double>(peakBeyond) / entries;
    state.counters["kept_bytes_per_entry"] = static_cast<double>(keptBeyond) / entries;
    state.counters["list_bytes"] = static_cast<double>(list);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["lines"] = JobList.lineCount;
    vx::jobstore::clear();
}

// The --benchmark_filter value, empty when none is given.
std::string filterOf(int argc, char** argv) {
    const std::string flag = "--benchmark_filter=";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind(flag, 0) == 0) {
            return std::string(argv[i]).substr(flag.size());
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Only the folders that the chosen benchmarks use: under callgrind,
    // making 40,000 files costs more than the benchmark.
    const std::string filter = filterOf(argc, argv);
    const auto wanted = [&](const char* name) {
        return filter.empty() || filter.find(name) != std::string::npos ||
               (filter.find("folders1000") == std::string::npos &&
                filter.find("files20000") == std::string::npos &&
                filter.find("files100000") == std::string::npos);
    };
    const bool folders1000 = wanted("folders1000");
    const bool files20000 = wanted("files20000");
    const bool files100000 = wanted("files100000");
    benchmark::Initialize(&argc, argv);
    const auto home = vxbench::makeHome("R1000A");
    vxbench::removeAtExit(home);
    for (const char* copy : {"A", "B"}) {
        if (folders1000) {
            vxbench::fillJobFolder(vxbench::driveFolder(home, std::string("R1000") + copy), 120,
                                   1000, 0);
        }
        if (files20000) {
            vxbench::fillJobFolder(vxbench::driveFolder(home, std::string("R20000") + copy), 120, 0,
                                   20000);
        }
        if (files100000) {
            // Empty: 200,000 files of a block each would fill 800 MB.
            vxbench::fillJobFolder(vxbench::driveFolder(home, std::string("R100000") + copy), 120,
                                   0, 100000, false);
        }
    }
    vxbench::fillJobFolder(vxbench::driveFolder(home, "SMALL"), 1, 0, 0);

    using vxbench::timed;
    constexpr auto ms = benchmark::kMillisecond;
    timed(benchmark::RegisterBenchmark("rebuildFresh/jobs120_folders1000", rebuildFresh,
                                       "C:\\R1000A", "C:\\R1000B", 1120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildFresh/jobs120_files20000", rebuildFresh,
                                       "C:\\R20000A", "C:\\R20000B", 120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildFresh/jobs120_files100000", rebuildFresh,
                                       "C:\\R100000A", "C:\\R100000B", 120),
          ms);
    const auto host = [&](const char* name) { return vxbench::driveFolder(home, name).string(); };
    for (const auto& [name, a, b] :
         {std::tuple{"listingFloor/jobs120_folders1000", "R1000A", "R1000B"},
          std::tuple{"listingFloor/jobs120_files20000", "R20000A", "R20000B"},
          std::tuple{"listingFloor/jobs120_files100000", "R100000A", "R100000B"}}) {
        timed(benchmark::RegisterBenchmark(name, listingFloor, host(a), host(b), 120), ms);
    }
    for (const auto& [name, folder, lines, entries] :
         {std::tuple{"listingMemory/jobs120_folders1000", "C:\\R1000A", 1120, 1120L},
          std::tuple{"listingMemory/jobs120_files20000", "C:\\R20000A", 120, 20120L},
          std::tuple{"listingMemory/jobs120_files100000", "C:\\R100000A", 120, 100120L}}) {
        benchmark::RegisterBenchmark(name, listingMemory, folder, "C:\\SMALL", lines, entries)
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(ms);
    }
    timed(benchmark::RegisterBenchmark("rebuildAgain/jobs120_folders1000", rebuildAgain,
                                       "C:\\R1000A", 1120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildAgain/jobs120_files20000", rebuildAgain,
                                       "C:\\R20000A", 120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildAgain/jobs120_files100000", rebuildAgain,
                                       "C:\\R100000A", 120),
          ms);

    for (const auto& [name, folder] : {std::tuple{"folderStat/jobs120_folders1000", "R1000A"},
                                       std::tuple{"folderStat/jobs120_files20000", "R20000A"},
                                       std::tuple{"folderStat/jobs120_files100000", "R100000A"}}) {
        timed(benchmark::RegisterBenchmark(name, folderStat, host(folder)),
              benchmark::kMicrosecond);
    }
    for (const auto& [name, dos, folder, lines] :
         {std::tuple{"rebuildChanged/jobs120_folders1000", "C:\\R1000A", "R1000A", 1120},
          std::tuple{"rebuildChanged/jobs120_files20000", "C:\\R20000A", "R20000A", 120},
          std::tuple{"rebuildChanged/jobs120_files100000", "C:\\R100000A", "R100000A", 120}}) {
        timed(benchmark::RegisterBenchmark(name, rebuildChanged, dos, host(folder) + "/001.vxo",
                                           lines),
              ms);
    }

    platform::startup(argc, argv);
    // Folder lines carry the label that start-up loads from the resources.
    RegisterResources(1, vx::res::programResources());
    static char label[80];
    if (LoadString(1, vx::res::IDS_FOLDER_LABEL, label, sizeof label) == 0) {
        std::fprintf(stderr, "the folder label is not in the resources\n");
        return 1;
    }
    JobList.folderLabel = label;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    JobList.folderLabel = nullptr;
    platform::shutdown();
    return 0;
}
