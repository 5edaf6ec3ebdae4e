// The main of the fuzz targets in builds without libFuzzer (gcc, and clang
// outside the fuzz preset): runs the target once on every file named, or on
// every file of every folder named, as libFuzzer would replay them. Any
// failure of an oracle aborts the program, so a test that replays a corpus
// fails on the first input that breaks it.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d) {
        fprintf(stderr, "replay: cannot list %s\n", path.c_str());
        exit(2);
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') collect(argv[i], files);
    if (files.empty()) {
        fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> data;
    for (const std::string& file : files) {
        if (!read_file(file, data)) {
            fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        // A copy of exactly the input's size, so that a read past its end is
        // seen by the address sanitizer as it would be under libFuzzer.
        uint8_t* copy = static_cast<uint8_t*>(malloc(data.size() ? data.size() : 1));
        std::copy(data.begin(), data.end(), copy);
        LLVMFuzzerTestOneInput(copy, data.size());
        free(copy);
    }
    fprintf(stderr, "replayed %zu inputs\n", files.size());
    return 0;
}
