// The table that check and listen print: one row per check, OK, WARN or
// FAIL, what was found and, for a row that is not OK, the fix in one line.
#pragma once

#include <string>
#include <vector>

namespace vxsetup {

enum class Level { Ok, Warn, Fail };

struct Row {
    Level level = Level::Ok;
    std::string name;
    std::string detail;
    std::string fix; // for WARN and FAIL
};

class Rows {
  public:
    void ok(std::string name, std::string detail);
    void warn(std::string name, std::string detail, std::string fix);
    void fail(std::string name, std::string detail, std::string fix);
    const std::vector<Row>& all() const { return rows_; }
    // Prints the table on stdout.
    void print() const;
    // 0 when every row is OK, EXIT_WARN or EXIT_FAIL by the worst.
    int exitStatus() const;

  private:
    std::vector<Row> rows_;
};

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_WARN = 1;
inline constexpr int EXIT_FAIL = 2;
inline constexpr int EXIT_USAGE = 64;

} // namespace vxsetup
