// Text that other programs chose (device and port names, a library's error
// text), made safe to print on the user's terminal: nothing in it can move
// the cursor, set the title, clear the screen or start a line of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace printable_detail {

// The length of the valid UTF-8 sequence at text[i], or 0 where the byte
// there starts none (a stray continuation, an overlong form, a surrogate, a
// code point above U+10FFFF, a sequence cut short).
inline std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's range, which rules out overlong forms and surrogates
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return length;
}

inline void appendHex(std::string& out, unsigned char byte) {
    constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\x";
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0x0F];
}

}  // namespace printable_detail

// The text as it is, UTF-8 included, but for what a terminal would act on:
// C0 controls (escape, BEL, CR, LF...), DEL, C1 controls raw (0x80-0x9f) or
// UTF-8-encoded (U+0080-U+009F), and any byte that is not valid UTF-8, each
// byte shown as \xHH. One form for every byte, its own value, rather than
// names such as \e or ^[: the name can be read off and typed back (pactl,
// jack_connect), and with the backslash itself shown as \\ no name can pass
// for another. Nothing is cut: a long name wraps on the screen but stays
// one line, where a cut could make two names look alike.
inline std::string printable(std::string_view text) {
    using printable_detail::appendHex;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = printable_detail::utf8Length(text, i);
        if (length == 0) {
            appendHex(out, byte);
            i += 1;
        } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
            appendHex(out, byte);
            i += 1;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            appendHex(out, byte);  // U+0080 to U+009F
            appendHex(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else if (byte == '\\') {
            out += "\\\\";
            i += 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}
