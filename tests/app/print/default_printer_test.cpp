// The default printer: how the "Device" value of win.ini becomes device
// name, driver and port.
#include <gtest/gtest.h>

#include <optional>

#include "app/print.h"
#include "support/home.h"
#include "testing/testing.h"
#include "win/gdi.h"

namespace {

// Checks how OpenDefaultPrinter splits the Device value and when it returns no device context.
// Each row of the two tables becomes a test that writes win.ini into a temporary home, installs a
// recording driver and opens the printer. In the first table the driver is installed under the
// expected name, so a context comes back only if the parsed driver name matches it; the log then
// shows device and port. In the second, a driver named REC is installed but must never be reached.
struct DeviceCase {
    const char* name;
    const char* value;
    const char* driver; // the driver CreateDC is expected to get
    const char* device;
    std::optional<std::string> port;
};

// The first comma ends the device, the second ends the driver, and the rest is the port.
// "Recorder,REC,,LPT2:" therefore gives the port ",LPT2:", and "Recorder,REC" gives none, which is
// not the same as an empty one.
const DeviceCase deviceCases[] = {
    {"Plain", "Recorder,REC,LPT1:", "REC", "Recorder", "LPT1:"},
    {"BlanksAfterCommasSkipped", "Recorder, REC,   LPT1:", "REC", "Recorder", "LPT1:"},
    {"BlanksBeforeCommasKept", "Recorder ,REC ,LPT1:", "REC ", "Recorder ", "LPT1:"},
    {"BlankInsidePortKept", "Recorder,REC, C:\\MY JOBS.PDF", "REC", "Recorder", "C:\\MY JOBS.PDF"},
    // Only the space character is skipped.
    {"TabAfterCommaKept", "Recorder,\tREC,LPT1:", "\tREC", "Recorder", "LPT1:"},
    {"OneCommaNoPort", "Recorder,REC", "REC", "Recorder", std::nullopt},
    {"ThreeCommasPortKeepsTheRest", "Recorder,REC,C:\\OUT,B.PDF", "REC", "Recorder",
     "C:\\OUT,B.PDF"},
    {"CommaRightAfterDriverComma", "Recorder,REC,,LPT2:", "REC", "Recorder", ",LPT2:"},
    {"EmptyDeviceName", ",REC,LPT1:", "REC", "", "LPT1:"},
};

class DeviceValue : public ::testing::TestWithParam<DeviceCase> {
  protected:
    // Runs after a failed assertion too, so a driver from one row cannot answer for the next.
    void TearDown() override { platform::test::removeTestPrinter(GetParam().driver); }
    vxtest::TempHome home;
};

TEST_P(DeviceValue, GivesDeviceDriverAndPort) {
    const DeviceCase& c = GetParam();
    home.writeProfile("win.ini", std::string("[windows]\nDevice=") + c.value + "\n");
    const auto log = platform::test::installTestPrinter(c.driver, {});

    const HDC hdc = vx::app::OpenDefaultPrinter();

    ASSERT_NE(hdc, 0);
    ASSERT_EQ(log->created.size(), 1u);
    EXPECT_EQ(log->created[0].device, c.device);
    EXPECT_EQ(log->created[0].port, c.port);
    EXPECT_TRUE(DeleteDC(hdc));
    EXPECT_EQ(log->liveContexts, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceValue, ::testing::ValuesIn(deviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoPrinterCase {
    const char* name;
    // Null means that no win.ini is written.
    const char* winIni;
};

// In the last row the driver is read as "REC " with its blank, which differs from the installed
// "REC".
const NoPrinterCase noPrinterCases[] = {
    {"NoCommaNeitherDriverNorPort", "[windows]\nDevice=REC\n"},
    {"EmptyValue", "[windows]\nDevice=\n"},
    {"NoKey", "[windows]\nload=\n"},
    {"NoWinIni", nullptr},
    {"UnknownDriver", "[windows]\nDevice=LaserJet,HPPCL,LPT1:\n"},
    {"DriverAfterBlankBeforeCommaDoesNotMatch", "[windows]\nDevice=Recorder,REC ,LPT1:\n"},
};

class NoDefaultPrinter : public ::testing::TestWithParam<NoPrinterCase> {
  protected:
    void TearDown() override { platform::test::removeTestPrinter("REC"); }
    vxtest::TempHome home;
};

TEST_P(NoDefaultPrinter, GivesNoDeviceContext) {
    if (GetParam().winIni != nullptr) {
        home.writeProfile("win.ini", GetParam().winIni);
    }
    // A driver named like the device: a value without a comma must not
    // reach it as a driver.
    const auto log = platform::test::installTestPrinter("REC", {});

    EXPECT_EQ(vx::app::OpenDefaultPrinter(), 0);
    // The zero handle alone could also come from a driver that was asked and failed; the empty log
    // rules that out.
    EXPECT_TRUE(log->created.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, NoDefaultPrinter, ::testing::ValuesIn(noPrinterCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
