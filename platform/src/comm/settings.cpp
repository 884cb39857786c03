// Port settings: the mode texts that BuildCommDCB reads, and the check of a
// record before SetCommState applies it.
#include "settings.h"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "port_map.h"

namespace platform::comm {
namespace {

// parseBaud and checkSettings both go by this list. TermiosBackend::apply looks the rate up in its
// own table, SPEEDS, so a rate added only here passes the check and then fails there.
constexpr UINT STANDARD_RATES[] = {110,  300,   600,   1200,  2400,   4800,
                                   9600, 19200, 38400, 57600, 115200, 230400};

bool isStandardRate(UINT baud) {
    for (const UINT rate : STANDARD_RATES) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text must be a decimal number. from_chars stops at the first other character, so "8x"
// fails the end test, and an overflowing value fails through ec.
std::optional<UINT> parseNumber(std::string_view text) {
    UINT value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<UINT> parseBaud(std::string_view text) {
    const std::optional<UINT> value = parseNumber(text);
    if (!value) {
        return std::nullopt;
    }
    if (isStandardRate(*value)) {
        return value;
    }
    // The mode command's two-digit forms: 96 is 9600, 19 is 19200.
    struct Short {
        UINT code;
        UINT baud;
    };
    constexpr Short SHORT_FORMS[] = {{11, 110},  {30, 300},  {60, 600},  {12, 1200},
                                     {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
    for (const Short& s : SHORT_FORMS) {
        // The length test keeps "096" from being read as 9600, though its value is also 96.
        if (s.code == *value && text.size() == 2) {
            return s.baud;
        }
    }
    return std::nullopt;
}

std::optional<BYTE> parseParity(std::string_view text) {
    if (text.size() != 1) {
        return std::nullopt;
    }
    // The cast matters: tolower is undefined for a negative char.
    switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'n':
        return NOPARITY;
    case 'o':
        return ODDPARITY;
    case 'e':
        return EVENPARITY;
    case 'm':
        return MARKPARITY;
    case 's':
        return SPACEPARITY;
    default:
        return std::nullopt;
    }
}

std::optional<BYTE> parseStopBits(std::string_view text) {
    if (text == "1") {
        return ONESTOPBIT;
    }
    if (text == "1.5") {
        return ONE5STOPBITS;
    }
    if (text == "2") {
        return TWOSTOPBITS;
    }
    return std::nullopt;
}

// Skips "COMn:" at the front of a mode text.
std::string_view withoutPort(std::string_view text) {
    // "COM1:9600,n" becomes "9600,n". A prefix that comNumber gives 0 for stays in the text, and
    // parseBaud then rejects the first field because of its colon.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return text;
    }
    if (comNumber(text.substr(0, colon)) != 0) {
        return text.substr(colon + 1);
    }
    return text;
}

} // namespace

// The first failing test decides the code: a record with both a bad rate and a bad byte size gives
// IE_BAUDRATE.
int checkSettings(const DCB& dcb) {
    if (!isStandardRate(dcb.BaudRate)) {
        return IE_BAUDRATE;
    }
    // TermiosBackend::apply indexes a four-entry table with ByteSize - 5, so no other size may get
    // past this test.
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) {
        return IE_BYTESIZE;
    }
    if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) {
        return IE_DEFAULT;
    }
    return 0;
}

} // namespace platform::comm

using namespace platform::comm;

// Only the speed is required. Fields left off the end keep the caller's values, so "9600" alone
// changes just BaudRate, but an empty field, as in "9600,,8", fails. On failure the caller's
// record is untouched, since the work is done on a copy.
int BuildCommDCB(const char* modeText, DCB* dcb) {
    if (modeText == nullptr || dcb == nullptr) {
        return -1;
    }
    std::string_view rest = withoutPort(trimmed(modeText));
    std::array<std::string_view, 4> fields{};
    std::size_t count = 0;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Tested before storing, so that a fifth field cannot run past the array. A trailing comma
        // counts: "9600,n,8,1," has an empty fifth field and fails.
        if (count == fields.size()) {
            return -1; // more fields than speed, parity, data bits, stop bits
        }
        // Without a comma the count is npos, and substr then takes all that is left.
        fields[count++] = trimmed(rest.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    DCB result = *dcb;
    const std::optional<UINT> baud = parseBaud(fields[0]);
    if (!baud) {
        return -1;
    }
    result.BaudRate = *baud;
    if (count > 1) {
        const std::optional<BYTE> parity = parseParity(fields[1]);
        if (!parity) {
            return -1;
        }
        result.Parity = *parity;
        // Kept in step with Parity, as dcbOf does for a freshly opened device.
        result.fParity = *parity != NOPARITY ? 1 : 0;
    }
    if (count > 2) {
        const std::optional<UINT> bits = parseNumber(fields[2]);
        // Checked before the cast to BYTE, which would turn 264 into 8.
        if (!bits || *bits < 5 || *bits > 8) {
            return -1;
        }
        result.ByteSize = static_cast<BYTE>(*bits);
    }
    if (count > 3) {
        const std::optional<BYTE> stop = parseStopBits(fields[3]);
        if (!stop) {
            return -1;
        }
        result.StopBits = *stop;
    }
    *dcb = result;
    return 0;
}
