/*
 * Collects check results in the order they are added, prints them as aligned columns and reduces
 * them to one exit status. Printing and the status only read the list, so either may come first or
 * be repeated.
 */
#include "rows.h"

#include <algorithm>
#include <cstdio>

namespace vxsetup {

namespace {

const char* levelText(Level level) {
    switch (level) {
    case Level::Ok:
        return "OK";
    case Level::Warn:
        return "WARN";
    case Level::Fail:
        return "FAIL";
    }
    return "?";
}

} // namespace

void Rows::ok(std::string name, std::string detail) {
    rows_.push_back({Level::Ok, std::move(name), std::move(detail), ""});
}

void Rows::warn(std::string name, std::string detail, std::string fix) {
    rows_.push_back({Level::Warn, std::move(name), std::move(detail), std::move(fix)});
}

void Rows::fail(std::string name, std::string detail, std::string fix) {
    rows_.push_back({Level::Fail, std::move(name), std::move(detail), std::move(fix)});
}

void Rows::print() const {
    std::size_t width = 0;
    for (const Row& r : rows_) {
        width = std::max(width, r.name.size());
    }
    for (const Row& r : rows_) {
        // The width is passed as an int because `*` in a printf format takes one. A fix goes on
        // its own line below, under the detail column.
        std::printf("%-4s  %-*s  %s\n", levelText(r.level), static_cast<int>(width), r.name.c_str(),
                    r.detail.c_str());
        if (!r.fix.empty()) {
            std::printf("%-4s  %-*s  fix: %s\n", "", static_cast<int>(width), "", r.fix.c_str());
        }
    }
    std::fflush(stdout);
}

int Rows::exitStatus() const {
    Level worst = Level::Ok;
    for (const Row& r : rows_) {
        // Works because Level is declared from Ok up to Fail. With no rows the status is EXIT_OK.
        worst = std::max(worst, r.level);
    }
    return worst == Level::Ok ? EXIT_OK : worst == Level::Warn ? EXIT_WARN : EXIT_FAIL;
}

} // namespace vxsetup
