// Profile files: lookup of the file, sections and keys without regard to
// case, trimming, comments, defaults, the key list form and truncation.
#include <gtest/gtest.h>

#include <string>

#include "support/home.h"
#include "win/kernel.h"

namespace {

using vxtest::TempHome;

// Runs the profile reader over small files written into a temporary home and checks three things:
// the text it gives back, the count it returns and the bytes it must leave alone. The fixture
// writes the text below before each test, and read() and readList() put the call's result into a
// buffer prefilled with 0x7F, so that written bytes stand out from untouched ones. Tests that need
// other contents write the file again and simply call once more. The text holds the awkward cases
// together: mixed case, blanks around names and values, a comment with an equals sign in it, a
// repeated key, an empty value and a section without keys.
constexpr const char* TOV = "; written by the setup program\n"
                            "[Plotters]\n"
                            "  Big Plotter = 3,1.0,2.0,3.0,4,0,COM2:  \r\n"
                            "Small=9999,0,0,0,0,1,COM1:\n"
                            "; Old=1,0,0,0,0,0,COM3:\n"
                            "small=duplicate, never seen\n"
                            "no equals sign here\n"
                            "[tovinfo]\n"
                            "vessaro=D:\\JOBS\n"
                            "empty=\n"
                            "[  Spaced  ]\n"
                            "k=v\n"
                            "[nokeys]\n";

std::string read(const char* section, const char* key, const char* def, int size = 80,
                 const char* file = "tov.ini", int* count = nullptr) {
    // The fill holds no zero, so the text can end only where the call itself wrote one. Were the
    // terminator missing, find would give npos and the whole fill would come back and fail the
    // comparison.
    std::string buffer(size, '\x7f');
    const int n = GetPrivateProfileString(section, key, def, buffer.data(), size, file);
    if (count != nullptr) {
        *count = n;
    }
    return buffer.substr(0, buffer.find('\0'));
}

// The raw buffer of the key list form, up to the list's final zero.
std::string readList(const char* section, int size, int* count) {
    std::string buffer(size, '\x7f');
    *count = GetPrivateProfileString(section, nullptr, "", buffer.data(), size, "tov.ini");
    // All size bytes are returned, fill included, because the zeros between the names are data
    // here; the caller cuts the string to the length it expects.
    return buffer;
}

class Profile : public ::testing::Test {
  protected:
    // Written as Tov.INI but asked for as tov.ini, so the lookups through this file also depend on
    // file names matching without regard to case.
    void SetUp() override { home.writeProfile("Tov.INI", TOV); }
    TempHome home;
};

TEST_F(Profile, ValuesByKey) {
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"plotters", "big plotter", "-", "3,1.0,2.0,3.0,4,0,COM2:"},
        {"PLOTTERS", "SMALL", "-", "9999,0,0,0,0,1,COM1:"}, // the first of two keys wins
        {"tovinfo", "vessaro", "C:\\VESSAROS", "D:\\JOBS"},
        {"tovinfo", "empty", "dflt", ""}, // present but empty: not the default
        {"Spaced", "k", "-", "v"},
        {"plotters", "Old", "gone", "gone"}, // a comment line is no key
        {"plotters", "no equals sign here", "x", "x"},
        {"tovinfo", "missing", "C:\\VESSAROS", "C:\\VESSAROS"},
        {"nosuchsection", "vessaro", "C:\\VESSAROS", "C:\\VESSAROS"},
        {"tovinfo", "missing", nullptr, ""},
    };
    for (const Case& c : cases) {
        int count = -1;
        // A null default is passed on as it is; for a missing key it must act like an empty one,
        // with a count of 0.
        EXPECT_EQ(read(c.section, c.key, c.def, 80, "tov.ini", &count), c.expected)
            << c.section << "/" << c.key;
        EXPECT_EQ(count, static_cast<int>(std::string(c.expected).size())) << c.key;
    }
}

// A file saved as UTF-8 by an editor that marks it so: the mark is no part
// of the first line, whose section is found.
TEST_F(Profile, AUtf8MarkBeforeTheFirstSectionIsPassedOver) {
    home.writeProfile("Tov.INI", std::string("\xEF\xBB\xBF") + TOV);
    EXPECT_EQ(read("plotters", "big plotter", "-"), "3,1.0,2.0,3.0,4,0,COM2:");
    // Here the mark touches the section header itself, while in the file above it stands before a
    // comment line. The bracket after \xBF is no hex digit, so it ends the escape.
    home.writeProfile("Tov.INI", "\xEF\xBB\xBF[plotters]\r\nCutter=5,0,0,0,0,0,COM1:\r\n");
    EXPECT_EQ(read("plotters", "cutter", "-"), "5,0,0,0,0,0,COM1:");
    // Anywhere else the bytes stay what they are.
    home.writeProfile("Tov.INI", "[plotters]\n\xEF\xBB\xBF[tovinfo]\nvessaro=D:\\JOBS\n");
    // The header with the mark before it opens no section, so vessaro does not belong to tovinfo
    // and the default comes back.
    EXPECT_EQ(read("tovinfo", "vessaro", "-"), "-");
}

TEST_F(Profile, MissingFileGivesTheDefault) {
    int count = -1;
    EXPECT_EQ(read("tovinfo", "vessaro", "C:\\VESSAROS", 80, "other.ini", &count), "C:\\VESSAROS");
    // The count covers the default as well: C:\VESSAROS has 11 characters, its final zero not
    // counted.
    EXPECT_EQ(count, 11);
}

TEST_F(Profile, CopiesAtMostSizeLessOneAndTerminates) {
    struct Case {
        int size;
        // The value has 7 characters: size 8 just holds it with its zero, size 7 leaves room for
        // six, and size 1 for the zero alone.
        const char* expected;
    } cases[] = {{9, "D:\\JOBS"}, {8, "D:\\JOBS"}, {7, "D:\\JOB"}, {2, "D"}, {1, ""}};
    for (const Case& c : cases) {
        // Four spare bytes keep the index c.size inside the string, so the first byte past the
        // given size can be checked.
        std::string buffer(c.size + 4, '\x7f');
        const int n =
            GetPrivateProfileString("tovinfo", "vessaro", "", buffer.data(), c.size, "tov.ini");
        EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size())) << c.size;
        EXPECT_STREQ(buffer.c_str(), c.expected) << c.size;
        // Nothing beyond the given size is touched.
        EXPECT_EQ(buffer[c.size], '\x7f') << c.size;
    }
    char untouched = '\x7f';
    // With size 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(GetPrivateProfileString("tovinfo", "vessaro", "", &untouched, 0, "tov.ini"), 0);
    EXPECT_EQ(untouched, '\x7f');
}

TEST_F(Profile, KeyListNamesEveryKeyOnce) {
    int count = 0;
    const std::string list = readList("plotters", 80, &count);
    // The length is given because the literal holds zeros. Big Plotter takes 12 bytes with its
    // zero and Small 6, which makes the count 18; the list's own final zero is the 19th byte and
    // is not counted. The second small adds no name.
    const std::string expected("Big Plotter\0Small\0\0", 19);
    EXPECT_EQ(list.substr(0, expected.size()), expected);
    EXPECT_EQ(count, 18);
}

TEST_F(Profile, KeyListOfEmptyOrMissingSectionIsEmpty) {
    for (const char* section : {"nokeys", "nosuchsection"}) {
        int count = -1;
        const std::string list = readList(section, 10, &count);
        EXPECT_EQ(count, 0) << section;
        // Two zeros are written although the count is 0.
        EXPECT_EQ(list.substr(0, 2), std::string("\0\0", 2)) << section;
    }
}

TEST_F(Profile, KeyListTruncatedToWholeNames) {
    // "Big Plotter\0" needs 12 bytes and the list's zero one more.
    struct Case {
        int size;
        std::string expected; // up to and including the final zero
        // Bytes of the names that fitted, each with its zero, without the list's final zero. At
        // size 18 both names would fill the buffer and leave no room for that zero, so Small is
        // dropped whole and 12 remain.
        int count;
    } cases[] = {
        {13, std::string("Big Plotter\0\0", 13), 12},
        {12, std::string("\0", 1), 0},
        {19, std::string("Big Plotter\0Small\0\0", 19), 18},
        {18, std::string("Big Plotter\0\0", 13), 12},
        {1, std::string("\0", 1), 0},
    };
    for (const Case& c : cases) {
        std::string buffer(c.size + 4, '\x7f');
        const int n =
            GetPrivateProfileString("plotters", nullptr, "", buffer.data(), c.size, "tov.ini");
        EXPECT_EQ(n, c.count) << c.size;
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], '\x7f') << c.size;
    }
}

TEST_F(Profile, SectionListWithoutASectionName) {
    std::string buffer(80, '\x7f');
    const int n = GetPrivateProfileString(nullptr, nullptr, "", buffer.data(), 80, "tov.ini");
    // Names come in file order without the blanks inside the brackets, and nokeys is listed
    // although it is empty: 9 + 8 + 7 + 7 = 31 bytes, and the final zero makes 32.
    const std::string expected("Plotters\0tovinfo\0Spaced\0nokeys\0\0", 32);
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(n, 31);
}

TEST_F(Profile, ProfileNamedByDosPath) {
    // The drive letter stands for driveC() of the home, and the folder and the file are then found
    // although their case differs from the path asked for.
    TempHome::writeFile(home.driveC() + "/CONF/Site.ini", "[a]\nb = c\n");
    EXPECT_EQ(read("A", "B", "-", 80, "C:\\conf\\site.INI"), "c");
    EXPECT_EQ(read("a", "b", "-", 80, "Q:\\conf\\site.ini"), "-"); // no drive Q:
}

TEST_F(Profile, WinIniThroughGetProfileString) {
    home.writeProfile("win.ini", "[windows]\nDevice=Office,CUPS,queue\n");
    char buffer[80];
    EXPECT_EQ(GetProfileString("Windows", "device", "", buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "Office,CUPS,queue");
}

TEST_F(Profile, FileIsReadAfreshOnEveryCall) {
    EXPECT_EQ(read("tovinfo", "vessaro", "-"), "D:\\JOBS");
    // Same name, section and key as the call before, so a value kept from that call would show up
    // here.
    home.writeProfile("Tov.INI", "[tovinfo]\nvessaro=E:\\NEW\n");
    EXPECT_EQ(read("tovinfo", "vessaro", "-"), "E:\\NEW");
}

} // namespace
