// Runs a settings program the way the web server does: a CGI environment, a
// working folder with its templates, and a configuration segment, semaphore
// and queue of the test's own (the test process has a private IPC
// namespace, which the program inherits).
#pragma once

#include "cfg/cfg_shm.h"
#include "cfg/shm.h"
#include "tests/support/cfg_segment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

struct page_run {
    int status = -1;
    std::string header;  // the response header block
    std::string body;
    std::string err;
};

class PageTest : public SegmentTest {
protected:
    void SetUp() override;

    // The model block's values (written before each run).
    void set_model(uint8_t brand, uint8_t model, uint8_t channels);

    // Runs program in dir with QUERY_STRING query (GET), or with post as an
    // urlencoded body (POST) when post is not empty.
    page_run run(const std::string& program, const std::string& dir, const std::string& query,
                 const std::string& post = "", const std::string& user = "admin");

    // Writes a template file into dir.
    void write_template(const std::string& dir, const std::string& name, const std::string& text);
    // A template with each marker on a line of its own after a label line
    // "== <marker name> ==", written under every name given.
    void write_marker_templates(const std::string& dir, const std::vector<std::string>& names);

    // The form token that a page of program shows the user.
    std::string token(const std::string& program, const std::string& dir, const std::string& query,
                      const std::string& user = "admin");

    // The messages of that type taken from the queue.
    int take_messages(long type);

    // Sections of a body rendered from marker templates, by marker name
    // ("Information", "Title", ...).
    static std::map<std::string, std::string> sections(const std::string& body);

    std::string folder(const std::string& name);

    // The configuration image at the start of the segment (suitably aligned
    // there, unlike the packed segment record's members).
    dvr_config& cfg() { return *reinterpret_cast<dvr_config*>(shm); }

    zt_test::TempDir tmpDir{"pagetest"};
    std::string tmp = tmpDir.path();
};

// Copies the segment's bytes; for before/after comparisons.
std::vector<unsigned char> segment_bytes(const cfg_shm* shm);
