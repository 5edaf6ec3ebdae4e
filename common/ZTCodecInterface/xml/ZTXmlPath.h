// The element names that address an element, in order, made from a text with
// backslashes between the names. Every piece counts, empty ones included: ""
// is one empty name, "A\\\\B" is "A", "", "B".
#pragma once

#include <string>
#include <vector>

class ZTXmlPath : public std::vector<std::string> {
public:
    ZTXmlPath() = default;
    explicit ZTXmlPath(const std::string& text) {
        std::string::size_type start = 0;
        for (;;) {
            std::string::size_type end = text.find('\\', start);
            if (end == std::string::npos) {
                push_back(text.substr(start));
                return;
            }
            push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
};
