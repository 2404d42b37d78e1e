#pragma once
// Styled text as a plain value: a list of spans, each with its own alignment, colour and font.
// Qt-free on purpose, so model code can build it; the UI layer's Label renders it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

enum class TextAlignment { natural, left, center, right };

enum class FontKind { system, boldSystem };

// Colour as 8-bit RGBA components.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct TextSpan {
    std::string text;  // UTF-8
    TextAlignment alignment = TextAlignment::natural;
    Rgba colour{};
    FontKind font = FontKind::system;
    double pointSize = 17.0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct AttributedString {
    std::vector<TextSpan> spans;

    AttributedString() = default;
    explicit AttributedString(std::string text) { spans.push_back(TextSpan{std::move(text)}); }

    AttributedString& append(TextSpan span) {
        spans.push_back(std::move(span));
        return *this;
    }
    // The spans' text, joined.
    std::string string() const {
        std::string out;
        for (const auto& s : spans) out += s.text;
        return out;
    }
    std::size_t length() const { return string().size(); }
    bool empty() const {
        for (const auto& s : spans)
            if (!s.text.empty()) return false;
        return true;
    }
    friend bool operator==(const AttributedString&, const AttributedString&) = default;
};

}  // namespace platform::ui
