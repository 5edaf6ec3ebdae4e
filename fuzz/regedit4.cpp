// "REGEDIT4" registry text: importRegistry into the in-memory registry on
// any text, then export and import again.
//
// Every import moves its keys under one key of this target (the import's
// prefix), which is emptied before each input.
//
// Oracles: an import that succeeds exports a text that imports without
// error and exports to the same text again (export, import, export is a
// fixed point).
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "fuzz_check.h"
#include "jlightreg.h"
#include "jregistry.h"

namespace {

using Key = JLightRegistryKey;
const char kRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\FuzzImport";
const char kBelow[] = "SOFTWARE\\FuzzImport";
std::string g_file;

void write_file(const std::string& text) {
    FILE* f = fopen(g_file.c_str(), "wbe");
    FUZZ_CHECK(f && fwrite(text.data(), 1, text.size(), f) == text.size(), "cannot write %s", g_file.c_str());
    fclose(f);
}

std::string read_file() {
    std::string s;
    FILE* f = fopen(g_file.c_str(), "rbe");
    FUZZ_CHECK(f, "cannot read %s", g_file.c_str());
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool import_text(const std::string& text) {
    write_file(text);
    try {
        zt_utils::importRegistry<Key>(new JFileSocket(g_file.c_str(), 0, false), kRoot);
        return true;
    } catch (JError* e) {
        delete e;
        return false;
    }
}

std::string export_text() {
    auto* out = new JFileSocket(g_file.c_str(), 2, false);
    try {
        // Nothing left out: whatever an import made, export can write.
        zt_utils::exportRegistry<Key>(out, kRoot);
    } catch (JError* e) {
        delete out;
        std::string m;
        e->getMessage(m);
        delete e;
        FUZZ_CHECK(false, "export of imported keys failed: %s", m.c_str());
    }
    delete out;
    return read_file();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    g_file = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-regedit4-" + std::to_string(getpid()) + ".reg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    Key::deleteKey(JREG_LOCAL_MACHINE, kBelow);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (import_text(text)) {
        Key probe;
        if (probe.open(JREG_LOCAL_MACHINE, kBelow, JREG_KEY_READ, true)) {
            const std::string first = export_text();
            Key::deleteKey(JREG_LOCAL_MACHINE, kBelow);
            FUZZ_CHECK(import_text(first), "the exported text does not import:\n%s", first.c_str());
            const std::string second = export_text();
            FUZZ_CHECK(first == second, "export, import, export differs:\n%s\n---\n%s", first.c_str(), second.c_str());
        }
    }
    Key::deleteKey(JREG_LOCAL_MACHINE, kBelow);
    unlink(g_file.c_str());
    return 0;
}
