#include "frame/page_template.h"

#include "frame/page_frame.h"

#include <cstdlib>
#include <cstring>

const char kPageMarkerLanguage[] = "<!-- Language -->";
const char kPageMarkerInformation[] = "<!-- Information -->";
const char kPageMarkerTitle[] = "<!-- Title -->";
const char kPageMarkerFormToken[] = "<!-- Form Token -->";

void page_emit_language(FILE* out, void*) {
    fprintf(out, "<script src='../../language/%d.js' type='text/javascript'></script>\n", language);
}

int page_render(const char* name, FILE* out, const page_marker* markers, int count, void* ctx) {
    FILE* in = fopen(name, "r");
    if (!in) return -1;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, in)) > 0) {
        const page_marker* hit = nullptr;
        for (int i = 0; i < count && !hit; ++i)
            if (strstr(line, markers[i].text)) hit = &markers[i];
        if (!hit)
            fwrite(line, 1, static_cast<size_t>(len), out);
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
