// A link under test, attached to a window of its own as the program attaches
// it to the main window: an in-memory serial device that the test drives as
// the plotter, and a real, empty job folder that is the current folder. The
// link advances only when the test calls step(): no tick is ever waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/home.h"
#include "support/link_states.h"
#include "testing/testing.h"
#include "win/types.h"

namespace vxtest {

using Bytes = std::vector<BYTE>;

class LinkFixture : public ::testing::Test {
  protected:
    static constexpr const char* PORT = "COM7:";

    void SetUp() override;
    void TearDown() override;

    // Selects a plotter on PORT with the device number (port settings as
    // start-up makes them) and runs the opening step.
    void openLink(std::int16_t deviceNumber);
    // Opened with no device number and waiting for a command (Waiting),
    // nothing written yet.
    void openWaiting();
    // Closes the link as shutdown does.
    void closeLink();
    void step(int count = 1);

    void feed(const Bytes& bytes);
    Bytes written();
    std::string statusText() const;

    // Job files in the job folder, as host files.
    void putFile(const std::string& name, const Bytes& content);
    bool hasFile(const std::string& name) const;
    Bytes fileBytes(const std::string& name) const;
    // The files (not the folders) in the job folder, sorted.
    std::vector<std::string> folderNames() const; // files only, not the lock file
    // A job file NNN.vxo with the title and data, and the list rebuilt.
    void storeJobs(std::initializer_list<int> numbers);
    // The numbers and texts of the list, in order.
    std::vector<std::pair<int, std::string>> listed() const;

    std::shared_ptr<platform::test::MemoryComm> comm;
    std::unique_ptr<TempHome> tempHome;
    std::filesystem::path home;
    std::filesystem::path jobFolder;
    HWND window = 0;
};

// A job file's content: the title length, the title, a zero, the data.
Bytes jobContent(const std::string& title, const Bytes& data = {});
// A packet from the plotter.
Bytes packet(int kind, int number, int length, int checksum);
BYTE sum8(const Bytes& bytes);
// "00 01 ff" for messages.
std::string hex(const Bytes& bytes);

} // namespace vxtest
