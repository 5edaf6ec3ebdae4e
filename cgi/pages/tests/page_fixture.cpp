/*
 * Prepares a segment with two users and a model, writes templates, and runs a settings program on
 * them as a CGI request. The label lines that write_marker_templates puts before each marker are
 * what sections() later searches for to cut the rendered body apart. A POST usually needs a first
 * run through token(), which reads the form token out of the page. Settings and queue messages
 * outlast a run, so a test can look at them afterwards.
 */
#include "page_fixture.h"

#include "tests/support/cgi_request.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace {

// The order matters: templates are written in it, and sections() takes the next label found in it
// as the end of a section.
const char* const kMarkers[] = {"Information", "Title",   "Language",  "Macro",     "PTZ Presets",
                                "Key Switch",  "Trigger", "Pre Event", "Pre Alarm", "Input Select"};

}  // namespace

std::vector<unsigned char> segment_bytes(const cfg_shm* shm) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(shm);
    return std::vector<unsigned char>(p, p + CFG_SHM_SIZE);
}

void PageTest::SetUp() {
    SegmentTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below could write through a segment pointer that was never set.
    if (HasFatalFailure()) return;
    user_setting& admin = cfg().users[0];
    memcpy(admin.username, "admin", 5);
    memcpy(admin.password, "secret", 6);
    admin.access_level = ACCESS_LEVEL_ADMIN;
    admin.enable = 1;
    user_setting& op = cfg().users[1];
    memcpy(op.username, "viewer", 6);
    op.access_level = ACCESS_LEVEL_OPERATOR;
    op.enable = 1;
    set_model(2, 0, 16);
}

void PageTest::set_model(uint8_t brand, uint8_t model, uint8_t channels) {
    shm->cfgmodel.g_brand = brand;
    shm->cfgmodel.g_model = model;
    shm->cfgmodel.g_channelAmt = channels;
}

std::string PageTest::folder(const std::string& name) {
    std::string d = tmp + "/" + name;
    mkdir(d.c_str(), 0700);
    return d;
}

void PageTest::write_template(const std::string& dir, const std::string& name, const std::string& text) {
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f << text;
}

void PageTest::write_marker_templates(const std::string& dir, const std::vector<std::string>& names) {
    std::string text;
    for (const char* m : kMarkers) text += std::string("== ") + m + " ==\n<!-- " + m + " -->\n";
    // The renderer gives the form its token.
    text += "== Form ==\n<form method=post>\n</form>\n== end ==\n";
    for (const auto& n : names) write_template(dir, n, text);
}

page_run PageTest::run(const std::string& program, const std::string& dir, const std::string& query,
                       const std::string& post, const std::string& user) {
    // An empty post means GET, so a POST with an empty body cannot be made here.
    zt_test::CgiRequest request = post.empty() ? zt_test::CgiRequest() : zt_test::CgiRequest::post(post);
    request.query = query;
    request.user = user;
    request.scriptName = "/cgi-bin/" + program;
    // The key file has the same path for all runs of a test, so the run that shows a token and the
    // one that posts it use the same key.
    request.extra = {"ZT_FORM_KEY_FILE=" + tmp + "/form.key"};
    // Any name other than Alarm runs the cameras program.
    zt_test::ProgramResult result =
        zt_test::runProgram(zt_test::cgiRun(program == "Alarm" ? ZT_PROGRAM_ALARM : ZT_PROGRAM_CAMERAS, request, dir));
    page_run r;
    // A program that did not start or was ended by a signal gives -1, which no exit status can
    // equal.
    r.status = result.started && result.signal == 0 ? result.exitStatus : -1;
    zt_test::CgiResponse response = zt_test::splitResponse(result.out);
    r.header = response.header;
    r.body = response.body;
    r.err = result.err;
    return r;
}

std::string PageTest::token(const std::string& program, const std::string& dir, const std::string& query,
                            const std::string& user) {
    page_run r = run(program, dir, query, "", user);
    const std::string key = "name=FormToken value=\"";
    size_t at = r.body.find(key);
    // A page without a token field, such as a refusal, gives an empty string.
    if (at == std::string::npos) return "";
    at += key.size();
    return r.body.substr(at, r.body.find('"', at) - at);
}

// Counting removes the messages, so a second call counts only those posted since.
int PageTest::take_messages(long type) {
    int n = 0;
    msgbuf m;
    while (try_get_msg(msg, &m, type) >= 0) ++n;
    return n;
}

std::map<std::string, std::string> PageTest::sections(const std::string& body) {
    // Labels are found anywhere, since a marker's text may end without a
    // line feed and run into the next label.
    std::vector<std::pair<std::string, size_t>> at;
    std::vector<std::string> names(std::begin(kMarkers), std::end(kMarkers));
    // Form is not in the list, so its label and the form itself belong to the Input Select
    // section, which runs up to the end label.
    names.push_back("end");
    for (const auto& n : names) {
        size_t p = body.find("== " + n + " ==\n");
        if (p != std::string::npos) at.push_back({n, p});
    }
    std::map<std::string, std::string> s;
    for (size_t i = 0; i < at.size(); ++i) {
        // The 7 is the label's fixed text, three characters before the name and four after it with
        // the line feed: "== Title ==" takes 5 + 7 = 12.
        size_t from = at[i].second + at[i].first.size() + 7;
        size_t to = i + 1 < at.size() ? at[i + 1].second : body.size();
        // Labels out of order would make the length wrap round, so such a section is left empty.
        s[at[i].first] = body.substr(from, to > from ? to - from : 0);
    }
    return s;
}
