// Rebuilding the job list from the job folder, as every activation of the
// application does: a job pass over *.vxo and a folder pass over *.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "gbench.h"
#include "host/host.h"
#include "jobstore/joblist.h"
#include "res/ids.h"
#include "res/resources.h"
#include "win/dos.h"
#include "win/user.h"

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
    const bool folders1000 = filter.find("files20000") == std::string::npos;
    const bool files20000 = filter.find("folders1000") == std::string::npos;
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
    }

    using vxbench::timed;
    constexpr auto ms = benchmark::kMillisecond;
    timed(benchmark::RegisterBenchmark("rebuildFresh/jobs120_folders1000", rebuildFresh,
                                       "C:\\R1000A", "C:\\R1000B", 1120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildFresh/jobs120_files20000", rebuildFresh,
                                       "C:\\R20000A", "C:\\R20000B", 120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildAgain/jobs120_folders1000", rebuildAgain,
                                       "C:\\R1000A", 1120),
          ms);
    timed(benchmark::RegisterBenchmark("rebuildAgain/jobs120_files20000", rebuildAgain,
                                       "C:\\R20000A", 120),
          ms);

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
