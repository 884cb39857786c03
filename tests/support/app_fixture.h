// The application as it runs after start-up, in the test's own process: a
// temporary Vessaro home with tov.ini, the program's resources, start-up as
// WinMain does it (without its message loop), and ways to read what the main
// window shows.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "support/home.h"
#include "support/link_states.h"
#include "testing/testing.h"
#include "win/types.h"

namespace vxtest {

// The lines of a tov.ini: plotters as "key=value", and the job folder (none:
// no section "tovinfo").
std::string tovIni(const std::vector<std::string>& plotters, std::string_view jobFolder = {});

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The job folder C:\VESSAROS on the host.
    std::string jobFolder() const { return home.driveC() + "/VESSAROS"; }
    // Starts as WinMain would up to its message loop and lets the first
    // activation and paint happen. False when start-up ended the program.
    bool start(std::string_view commandLine = "");
    // Closes the main window as the user does and lets the quit arrive.
    void close();
    bool running() const;
    // What WinMain frees after its loop.
    static void releaseProcInstances();

    // Repaints the whole client area and gives what was drawn, in order.
    std::vector<platform::test::TextOutRecord> repaint();
    // The texts drawn by a full repaint.
    std::vector<std::string> shownRows();
    std::string caption() const;
    // Makes the client area so many rows high and columns wide.
    void resizeRows(int rows, int columns);
    // The items of the Devices popup: id, text and whether it is checked,
    // looked up by id from 300 on.
    struct DeviceItem {
        unsigned id;
        std::string text;
        bool checked;
    };
    std::vector<DeviceItem> deviceItems(unsigned last = 400) const;

    TempHome home;
};

} // namespace vxtest
