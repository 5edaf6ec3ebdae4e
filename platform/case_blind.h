// Comparing names without regard to letter case, as Windows compares the
// names of classes, desktops, services, privileges, DLLs and the like. Only
// the ASCII letters fold; every other byte compares as itself, whatever the
// locale (these are names of the system, not texts of a language). Header
// only, so that the process-wide shared object uses it too.
#pragma once

#include <string>
#include <string_view>

namespace zt_platform {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Like strcasecmp: negative, 0 or positive as a sorts before, with or after
// b once both are folded to lower case.
constexpr int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(asciiLower(a[i]));
        const auto y = static_cast<unsigned char>(asciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

constexpr bool equalsNoCase(std::string_view a, std::string_view b) { return compareNoCase(a, b) == 0; }

// UTF-16 names (automation members, GUID texts): the same ASCII folding.
constexpr bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] - u'A' + u'a') : a[i];
        const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] - u'A' + u'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The name folded to lower case: the key of a table that finds names
// without regard to case.
inline std::string lowerCase(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = asciiLower(c);
    return s;
}

}  // namespace zt_platform
