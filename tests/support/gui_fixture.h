// A fresh window system per test, a window class whose procedure records
// every message, and small helpers to drive the queue.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "res/resources.h"
#include "testing/testing.h"
#include "win/user.h"

namespace vxtest {

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class GuiTest : public ::testing::Test {
  public:
    static constexpr const char* CLASS_NAME = "VxTestFrame";
    static constexpr const char* MENU_CLASS_NAME = "VxTestMenuFrame";

    // Every message the test windows got, in order.
    static std::vector<Seen>& seen() {
        static std::vector<Seen> log;
        return log;
    }
    // Answers a message instead of DefWindowProc when it gives a value.
    static std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>& handler() {
        static std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> h;
        return h;
    }
    static LRESULT recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        seen().push_back({hwnd, message, wParam, lParam});
        if (handler()) {
            if (const auto result = handler()(hwnd, message, wParam, lParam)) {
                return *result;
            }
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }

  protected:
    void SetUp() override {
        platform::test::reset();
        seen().clear();
        handler() = nullptr;
        RegisterResources(1, vx::res::programResources());
        for (const char* name : {CLASS_NAME, MENU_CLASS_NAME}) {
            WNDCLASS wc;
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = recordingProc;
            wc.hInstance = 1;
            wc.hbrBackground = GetStockObject(WHITE_BRUSH);
            wc.lpszClassName = name;
            wc.lpszMenuName = name == MENU_CLASS_NAME ? "R_MENU" : nullptr;
            ASSERT_TRUE(RegisterClass(&wc));
        }
    }
    void TearDown() override {
        handler() = nullptr;
        platform::test::reset();
    }

    // A shown window whose start-up messages have all been handled.
    HWND makeWindow(DWORD style = WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL,
                    const char* className = CLASS_NAME, int width = 400, int height = 300) {
        const HWND hwnd =
            CreateWindow(className, "Test", style, 10, 10, width, height, 0, 0, 1, nullptr);
        if (hwnd != 0) {
            ShowWindow(hwnd, SW_SHOWNORMAL);
            platform::test::pumpFor(20);
        }
        seen().clear();
        return hwnd;
    }

    static std::vector<Seen> seenOf(UINT message) {
        std::vector<Seen> out;
        for (const Seen& s : seen()) {
            if (s.message == message) {
                out.push_back(s);
            }
        }
        return out;
    }

    // Takes what is waiting, without dispatching, until the queue is idle.
    static std::vector<UINT> drainMessageIds(int max = 16) {
        std::vector<UINT> ids;
        MSG msg;
        while (static_cast<int>(ids.size()) < max && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            ids.push_back(msg.message);
            if (msg.message == WM_PAINT) {
                ValidateRect(msg.hwnd, nullptr);
            }
        }
        return ids;
    }
};

} // namespace vxtest
