// Texts the stream descriptions and the plug-ins put into XML documents:
// the escaping of a record's texts written into a document, and the
// grammar definition "anyElement" (any element with any attributes and
// content) that stream parameters and free setup documents refer to.
#pragma once

#include <string>

namespace zt_ci {

inline constexpr const char kAnyElementDefinition[] =
    "<define name=\"anyElement\"><element><anyName/><zeroOrMore><choice><attribute><anyName/></attribute><text/>"
    "<ref name=\"anyElement\"/></choice></zeroOrMore></element></define>";

// The text with its markup characters escaped, so that no MIME type can
// break or extend the document it is written into.
inline std::string escapedXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace zt_ci
