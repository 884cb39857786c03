// Two writers on one job folder, as two instances on a shared folder: each a
// process of its own, saving at the same moments, round after round, the
// same number, numbers of their own, and numbers they pick as free. Every
// job file ends as one whole saved version, every history copy is whole, a
// save without a number never replaces anything, and nothing is left over.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "jobstore/history.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "support/home.h"
#include "win/dos.h"

namespace fs = std::filesystem;
namespace js = vx::jobstore;

namespace {

constexpr int WRITERS = 2;
constexpr int ROUNDS = 60;
constexpr int SHARED_JOB = 1;

std::string version(int number, int writer, int round) {
    char title[32];
    std::snprintf(title, sizeof title, "%03d-W%dR%02d", number, writer, round);
    std::string body(2500 + 37 * round + 11 * writer, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 7 + round * 13 + writer) & 0xFF);
    }
    return vxtest::TempHome::jobBytes(title, body);
}

bool save(int number, const std::string& bytes, js::Replace replace) {
    js::SaveOptions options;
    options.keepHistory = true;
    options.replace = replace;
    // The other writer's lock is waited for, as the link waits at its ticks.
    for (;;) {
        const js::SaveResult result =
            js::writeJobFile(number, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<UINT>(bytes.size()), options);
        if (result.outcome != js::SaveOutcome::Busy) {
            return static_cast<bool>(result);
        }
        ::usleep(1000);
    }
}

// One writer's rounds; each save without a number is logged as
// "round number stored".
void writer(int index, pthread_barrier_t* barrier, const std::string& log) {
    std::ofstream out(log);
    for (int round = 0; round < ROUNDS; ++round) {
        pthread_barrier_wait(barrier);
        switch (round % 3) {
        case 0:
            save(SHARED_JOB, version(SHARED_JOB, index, round), js::Replace::Allowed);
            break;
        case 1:
            save(2 + index, version(2 + index, index, round), js::Replace::Allowed);
            break;
        default: {
            js::rebuild();
            const int number = js::freeJobNumber();
            const bool stored = save(number, version(number, index, round), js::Replace::Never);
            out << round << ' ' << number << ' ' << stored << '\n';
            break;
        }
        }
    }
    js::clear();
}

TEST(SharedFolder, TwoWritersSavingAtOnceLeaveEveryFileWholeAndNothingBehind) {
    vxtest::TempHome home;
    const fs::path folder = vxtest::TempHome::makeFolder(home.driveC() + "/VESSAROS");
    ASSERT_EQ(_chdir("C:\\VESSAROS"), 0);
    auto* barrier = static_cast<pthread_barrier_t*>(mmap(nullptr, sizeof(pthread_barrier_t),
                                                         PROT_READ | PROT_WRITE,
                                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(barrier, MAP_FAILED);
    pthread_barrierattr_t shared;
    pthread_barrierattr_init(&shared);
    pthread_barrierattr_setpshared(&shared, PTHREAD_PROCESS_SHARED);
    pthread_barrier_init(barrier, &shared, WRITERS);

    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const std::string log = home.path() + "/writer" + std::to_string(w);
        const pid_t pid = ::fork();
        if (pid == 0) {
            writer(w, barrier, log);
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    pthread_barrier_destroy(barrier);
    munmap(barrier, sizeof(pthread_barrier_t));

    std::set<std::string> every;
    std::set<std::string> sharedVersions;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int w = 0; w < WRITERS; ++w) {
            every.insert(version(SHARED_JOB, w, round));
            every.insert(version(2 + w, w, round));
            if (round % 3 == 0) {
                sharedVersions.insert(version(SHARED_JOB, w, round));
            }
        }
    }
    const auto content = [&](const fs::path& p) { return vxtest::TempHome::readFile(p.string()); };
    EXPECT_TRUE(sharedVersions.contains(content(folder / "001.vxo")));
    const int last = (ROUNDS - 1) / 3 * 3 + 1; // the last round of the own numbers
    for (int w = 0; w < WRITERS; ++w) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.vxo", 2 + w);
        EXPECT_EQ(content(folder / name), version(2 + w, w, last)) << name;
    }
    // A save without a number that succeeded owns its file: no other save
    // replaced it, nor did it replace one.
    std::map<int, std::string> picked;
    int refused = 0;
    for (int w = 0; w < WRITERS; ++w) {
        std::ifstream in(home.path() + "/writer" + std::to_string(w));
        int round = 0, number = 0;
        bool stored = false;
        while (in >> round >> number >> stored) {
            if (!stored) {
                ++refused;
                continue;
            }
            EXPECT_FALSE(picked.contains(number)) << "job " << number << " stored twice";
            picked[number] = version(number, w, round);
            every.insert(picked[number]);
        }
    }
    EXPECT_EQ(static_cast<int>(picked.size()) + refused, WRITERS * (ROUNDS / 3));
    for (const auto& [number, bytes] : picked) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.vxo", number);
        EXPECT_EQ(content(folder / name), bytes) << name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left over: " << name;
        if (entry.is_regular_file() && name != "001.vxo" && name != js::JOB_LOCK_FILE) {
            EXPECT_TRUE(every.contains(content(entry.path()))) << "not a whole version: " << name;
        }
    }
    EXPECT_FALSE(js::jobHistory(SHARED_JOB).empty());
}

} // namespace
