/*
 * Filters a template to the output stream one line at a time. A line that matches the caller's
 * marker table goes to that marker's writer; other lines pass through a small state machine that
 * finds form tags and calls page_emit_form_token behind each. The scanner's state belongs to the
 * caller, so one render must use the same variable for its lines, in order.
 */
#include "frame/page_template.h"

#include "frame/page_frame.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

const char kPageMarkerLanguage[] = "<!-- Language -->";
const char kPageMarkerInformation[] = "<!-- Information -->";
const char kPageMarkerTitle[] = "<!-- Title -->";
const char kPageMarkerFormToken[] = "<!-- Form Token -->";

void page_emit_language(FILE* out, void*) {
    fprintf(out, "<script src='../../language/%d.js' type='text/javascript'></script>\n", language);
}

namespace {

// States of page_copy_with_tokens between calls.
enum { kText = 0, kInFormTag = 1, kInFormTagDq = 2, kInFormTagSq = 3 };

}  // namespace

void page_copy_with_tokens(FILE* out, const char* line, size_t len, int* state) {
    size_t i = 0, from = 0;
    while (i < len) {
        if (*state == kText) {
            // "<form" followed by white space, "/" or ">" opens a form tag.
            if (line[i] == '<' && len - i >= 5 && strncasecmp(line + i, "<form", 5) == 0 &&
                (len - i == 5 || isspace(static_cast<unsigned char>(line[i + 5])) || line[i + 5] == '>' ||
                 line[i + 5] == '/')) {
                *state = kInFormTag;
                // Skips the five characters of "<form" but leaves them unwritten; `from` still
                // points before them.
                i += 5;
                continue;
            }
            ++i;
            continue;
        }
        char c = line[i++];
        // Inside quotes a ">" is plain text: in <form action="a>b"> only the second one ends the
        // tag.
        if (*state == kInFormTagDq) {
            if (c == '"') *state = kInFormTag;
        } else if (*state == kInFormTagSq) {
            if (c == '\'') *state = kInFormTag;
        } else if (c == '"') {
            *state = kInFormTagDq;
        } else if (c == '\'') {
            *state = kInFormTagSq;
        } else if (c == '>') {
            // i is already past the ">", so the tag goes out whole before the hidden field.
            fwrite(line + from, 1, i - from, out);
            from = i;
            page_emit_form_token(out, nullptr);
            *state = kText;
        }
    }
    // Writes the rest even when a tag is still open; *state then lets the next call find its end.
    fwrite(line + from, 1, len - from, out);
}

int page_render(const char* name, FILE* out, const page_marker* markers, int count, void* ctx) {
    FILE* in = fopen(name, "r");
    if (!in) return -1;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int state = 0;
    while ((len = getline(&line, &cap, in)) > 0) {
        const page_marker* hit = nullptr;
        for (int i = 0; i < count && !hit; ++i)
            if (strstr(line, markers[i].text)) hit = &markers[i];
        // Tested after the table, so a page that lists this marker itself keeps its own writer.
        if (!hit && strstr(line, kPageMarkerFormToken)) continue;
        if (!hit)
            page_copy_with_tokens(out, line, static_cast<size_t>(len), &state);
        else if (hit->emit)
            hit->emit(out, ctx);
    }
    free(line);
    fclose(in);
    return 0;
}

int page_render_or_report(const char* name, FILE* out, const page_marker* markers, int count, void* ctx) {
    int rc = page_render(name, out, markers, count, ctx);
    if (rc < 0) fprintf(stderr, "%s file not found !\n", name);
    return rc;
}
