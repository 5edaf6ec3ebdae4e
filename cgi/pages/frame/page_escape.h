// The one way the pages put text that comes from the configuration or from
// a request into a page: escaped for the place where it lands. No page prints
// such text with a bare %s.
#pragma once

#include <cstddef>
#include <cstdio>

enum page_esc {
    // Element text or a quoted attribute value: & < > " ' become entities.
    PAGE_ESC_HTML,
    // The inside of a quoted script string ("..." or '...') in a <script>
    // block: quotes and backslashes are escaped, and < > & and control
    // characters become \xNN, so the text can neither end the string nor
    // the script element.
    PAGE_ESC_SCRIPT,
};

// Writes text (at most max bytes, less when a NUL comes first) to out,
// escaped for where. A null text writes nothing.
void page_escape(FILE* out, const char* text, size_t max, page_esc where);
