/*
 * Copies bounded text to a stream byte by byte, with one set of replacements for HTML and another
 * for script strings.
 */
#include "frame/page_escape.h"

void page_escape(FILE* out, const char* text, size_t max, page_esc where) {
    if (!text) return;
    // The bound is tested first, so a field filled without a NUL is not read past max.
    for (size_t i = 0; i < max && text[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (where == PAGE_ESC_HTML) {
            switch (c) {
                case '&': fputs("&amp;", out); break;
                case '<': fputs("&lt;", out); break;
                case '>': fputs("&gt;", out); break;
                case '"': fputs("&quot;", out); break;
                case '\'': fputs("&#39;", out); break;
                default: fputc(c, out); break;
            }
            continue;
        }
        if (c == '\\' || c == '"' || c == '\'') {
            fputc('\\', out);
            fputc(c, out);
        } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
            // Always two hex digits, so newline followed by 1 gives \x0a1 and still reads as two
            // characters.
            fprintf(out, "\\x%02x", c);
        } else {
            fputc(c, out);
        }
    }
}
