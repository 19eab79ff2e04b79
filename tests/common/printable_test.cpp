// Names from other programs made printable: what a terminal would act on is
// shown as \xHH, everything else passes unchanged, and the shown form can
// always be read back.
#include "printable.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Whether a terminal in UTF-8 or in an 8-bit mode would find a control in
// the text: any C0, DEL or C1 byte or code point, or bytes that glibc's own
// decoder does not take as UTF-8 up to U+10FFFF.
bool reachesTheTerminalAsControl(const std::string& text) {
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return true;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF) return true;
        i += n;
    }
    return false;
}

// The bytes a shown form stands for; "!" where it is no shown form at all.
std::string readBack(const std::string& shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            bytes += shown[i];
        } else if (shown.compare(i, 2, "\\\\") == 0) {
            bytes += '\\';
            i += 1;
        } else if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size()) {
            bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            return "!";
        }
    }
    return bytes;
}

class Printable : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(Printable, HostileNamesAreShownHarmlesslyAndOrdinaryOnesUnchanged) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::string longName(300, 'a');
    std::string longHostile;
    for (int i = 0; i < 75; ++i) longHostile += "\x1b[2J";
    std::string longHostileShown;
    for (int i = 0; i < 75; ++i) longHostileShown += "\\x1b[2J";
    const Case cases[] = {
        // Names as they come, UTF-8 included.
        {"", ""},
        {"Speakers", "Speakers"},
        {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"},
        {"system:playback_1 + system:playback_2", "system:playback_1 + system:playback_2"},
        {"Haut-parleurs int\xc3\xa9gr\xc3\xa9s", "Haut-parleurs int\xc3\xa9gr\xc3\xa9s"},
        {"\xd0\x94\xd0\xb8\xd0\xbd\xd0\xb0\xd0\xbc\xd0\xb8\xd0\xba\xd0\xb8 \xe2\x82\xac \xf0\x9f\x8e\xa7",
         "\xd0\x94\xd0\xb8\xd0\xbd\xd0\xb0\xd0\xbc\xd0\xb8\xd0\xba\xd0\xb8 \xe2\x82\xac \xf0\x9f\x8e\xa7"},
        {"\xc2\xa0\xc2\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xc2\xa0\xc2\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf"},  // U+00A0 on
        {" ~", " ~"},
        {longName, longName},  // kept whole: a terminal wraps it, it stays one line
        // Escape sequences, BEL, CR, LF and the other C0 bytes, DEL.
        {"x\x1b]0;pwned\x07\x1b[2J", "x\\x1b]0;pwned\\x07\\x1b[2J"},
        {"Speakers\n2 - Forged", "Speakers\\x0a2 - Forged"},
        {"Speakers\rForged", "Speakers\\x0dForged"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x08\x09\x0b\x0c\x1f\x7f", "\\x01\\x08\\x09\\x0b\\x0c\\x1f\\x7f"},
        {longHostile, longHostileShown},
        // C1 controls, raw and UTF-8-encoded.
        {"\x80\x85\x9b"
         "31m\x9d\x9f",
         "\\x80\\x85\\x9b31m\\x9d\\x9f"},
        {"\xc2\x80\xc2\x85\xc2\x9b"
         "31m\xc2\x9f",
         "\\xc2\\x80\\xc2\\x85\\xc2\\x9b31m\\xc2\\x9f"},
        // Not UTF-8: a stray continuation or lead, sequences cut short (the
        // escape after one is still seen), overlong forms, surrogates,
        // beyond U+10FFFF.
        {"\xa0\xbf\xc3(\xff\xfe\xf5", "\\xa0\\xbf\\xc3(\\xff\\xfe\\xf5"},
        {"\xe2\x82\x1b[2J\xf0\x9f\x8e", "\\xe2\\x82\\x1b[2J\\xf0\\x9f\\x8e"},
        {"\xc0\x9b\xc1\xbf\xe0\x80\x9b\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
         "\\xc0\\x9b\\xc1\\xbf\\xe0\\x80\\x9b\\xe0\\x9f\\xbf\\xf0\\x8f\\xbf\\xbf"},
        {"\xed\xa0\x80\xed\xbf\xbf\xf4\x90\x80\x80", "\\xed\\xa0\\x80\\xed\\xbf\\xbf\\xf4\\x90\\x80\\x80"},
        // The backslash, so that no name can pass for another's shown form.
        {"C:\\x1b", "C:\\\\x1b"},
    };
    for (const Case& c : cases) {
        const std::string shown = printable(c.name);
        EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.name);
        EXPECT_FALSE(reachesTheTerminalAsControl(shown)) << testing::PrintToString(c.name);
        EXPECT_EQ(readBack(shown), c.name) << testing::PrintToString(c.name);
    }
}

// Every string of up to four bytes drawn from the edges of the ranges that
// matter: nothing a terminal acts on gets through, and the shown form reads
// back to the very bytes.
TEST_F(Printable, NoByteSequenceGetsAControlThroughOrLosesBytes) {
    const std::vector<unsigned char> edges = {0x00, 0x0a, 0x1b, 0x1f, 0x20, '\\', 'x',  0x7e, 0x7f,
                                              0x80, 0x8f, 0x90, 0x9b, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                                              0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    std::vector<std::string> texts = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            for (unsigned char byte : edges) longer.push_back(text + static_cast<char>(byte));
        }
        texts = std::move(longer);
        for (const std::string& text : texts) {
            const std::string shown = printable(text);
            if (reachesTheTerminalAsControl(shown) || readBack(shown) != text) {
                ADD_FAILURE() << testing::PrintToString(text) << " shown as " << testing::PrintToString(shown);
                return;
            }
        }
    }
}

}  // namespace
