// A temporary Vessaro home for one test: windows/, dosdevices/ and drive_c/
// in a fresh folder, with VESSARO_HOME pointing at it until it goes away.
#pragma once

#include <string>
#include <string_view>

namespace vxtest {

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    // The host folder behind C: (drive_c/ unless linkDrive('c', ...) moved it).
    std::string driveC() const { return path_ + "/drive_c"; }

    // A profile file in windows/, e.g. writeProfile("tov.ini", "[tovinfo]\n...").
    void writeProfile(std::string_view name, std::string_view text) const;
    // dosdevices/<letter>: as a symbolic link to target (created when missing);
    // gives the target.
    std::string linkDrive(char letter, const std::string& target) const;
    // dosdevices/<letter>: as a plain folder; gives its path.
    std::string folderDrive(char letter) const;

    // Creates a host folder with its parents; gives the path.
    static std::string makeFolder(const std::string& hostPath);
    static void writeFile(const std::string& hostPath, std::string_view bytes);
    static std::string readFile(const std::string& hostPath);
    // A job file's bytes: title length, title, a zero, the job data.
    static std::string jobBytes(std::string_view title, std::string_view data = "J");
    static void writeJob(const std::string& hostPath, std::string_view title,
                         std::string_view data = "J");

  private:
    std::string path_;
    std::string savedHome_;
    bool hadHome_ = false;
};

} // namespace vxtest
