// Turns a page template into the page: the template is copied line by line,
// and a line that holds one of the page's markers is replaced by what the
// marker's writer prints (the marker line itself, and any text beside the
// marker on it, is never printed). Every form of the page gets the hidden
// field of the form token right after its opening tag, so that a template
// needs no marker of ours for it.
#pragma once

#include <cstdio>

// One marker of a page. emit may be null: the marker's line is dropped and
// nothing replaces it.
struct page_marker {
    const char* text;
    void (*emit)(FILE* out, void* ctx);
};

// Renders the template file name (relative to the working directory) to out.
// Markers are tested in table order; the first one found on a line decides.
// Lines are handled whole whatever their length, so a marker is found
// wherever it lies on its line. -1, with nothing printed, when the template
// cannot be opened; 0 otherwise.
int page_render(const char* name, FILE* out, const page_marker* markers, int count, void* ctx);

// page_render, and when the template cannot be opened the line
// "<name> file not found !" on standard error.
int page_render_or_report(const char* name, FILE* out, const page_marker* markers, int count, void* ctx);

// The marker shared by every settings page whose language file the page
// loads, and its writer: the script line for language number `language`.
extern const char kPageMarkerLanguage[];
extern const char kPageMarkerInformation[];
extern const char kPageMarkerTitle[];
// A marker of older templates for the form token, which the renderer now
// puts into every form itself: its line is dropped.
extern const char kPageMarkerFormToken[];

// Copies the template text `line` (len bytes, any part of a template: a tag
// may span calls) to out, with the form token's hidden field of the running
// program (page_set_program) after the opening tag of every form. `state`
// carries an unfinished tag from one call to the next; start it at 0.
void page_copy_with_tokens(FILE* out, const char* line, size_t len, int* state);
void page_emit_language(FILE* out, void* ctx);
