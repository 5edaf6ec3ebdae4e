#include "page_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef PAGE_EMULATOR
#define PAGE_EMULATOR ""
#endif

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const char* const kMarkers[] = {"Information", "Title",     "Language",  "Macro",        "PTZ Presets", "Key Switch",
                                "Trigger",     "Pre Event", "Pre Alarm", "Input Select", "Form Token"};

}  // namespace

std::vector<unsigned char> segment_bytes(const cfg_shm* shm) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(shm);
    return std::vector<unsigned char>(p, p + CFG_SHM_SIZE);
}

void PageTest::SetUp() {
    char dir[] = "/tmp/pagetestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    ASSERT_GE(create_shm(CFG_IPC_KEY, CFG_SHM_SIZE), 0);
    sem = create_sem(CFG_IPC_KEY, 1);
    ASSERT_GE(sem, 0);
    msg = create_msg(CFG_IPC_KEY);
    ASSERT_GE(msg, 0);
    shm = static_cast<cfg_shm*>(get_shm_ptr(CFG_IPC_KEY));
    ASSERT_NE(shm, nullptr);
    memset(shm, 0, CFG_SHM_SIZE);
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

void PageTest::TearDown() {
    detach_shm(shm);
    remove_msg(CFG_IPC_KEY);
    remove_shm(CFG_IPC_KEY);
    remove_sem(CFG_IPC_KEY);
    std::string cmd = "rm -rf '" + tmp + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << tmp;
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
    text += "== end ==\n";
    for (const auto& n : names) write_template(dir, n, text);
}

page_run PageTest::run(const std::string& program, const std::string& dir, const std::string& query,
                       const std::string& post, const std::string& user) {
    page_run r;
    std::string in = tmp + "/stdin", out = tmp + "/stdout", err = tmp + "/stderr";
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f << post;
    }
    std::vector<std::string> env = {
        "GATEWAY_INTERFACE=CGI/1.1", "SERVER_PROTOCOL=HTTP/1.1", "SCRIPT_NAME=/cgi-bin/" + program,
        "REMOTE_USER=" + user,       "QUERY_STRING=" + query,    "ZT_FORM_KEY_FILE=" + tmp + "/form.key",
        "PATH=/usr/bin:/bin",
    };
    if (post.empty()) {
        env.push_back("REQUEST_METHOD=GET");
    } else {
        env.push_back("REQUEST_METHOD=POST");
        env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
        env.push_back("CONTENT_LENGTH=" + std::to_string(post.size()));
    }
    for (const char* keep : {"QEMU_LD_PREFIX", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (getenv(keep)) env.push_back(std::string(keep) + "=" + getenv(keep));
    std::string path = std::string(program == "Alarm" ? ALARM_PROGRAM : CAMERAS_PROGRAM);
    std::string emulator = PAGE_EMULATOR;

    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || fe < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args;
        std::istringstream words(emulator);
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back(path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::string all = slurp(out);
    size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) {
        r.body = all;
    } else {
        r.header = all.substr(0, end + 2);
        r.body = all.substr(end + 4);
    }
    r.err = slurp(err);
    return r;
}

std::string PageTest::token(const std::string& program, const std::string& dir, const std::string& query,
                            const std::string& user) {
    page_run r = run(program, dir, query, "", user);
    const std::string key = "name=FormToken value=\"";
    size_t at = r.body.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return r.body.substr(at, r.body.find('"', at) - at);
}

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
    names.push_back("end");
    for (const auto& n : names) {
        size_t p = body.find("== " + n + " ==\n");
        if (p != std::string::npos) at.push_back({n, p});
    }
    std::map<std::string, std::string> s;
    for (size_t i = 0; i < at.size(); ++i) {
        size_t from = at[i].second + at[i].first.size() + 7;
        size_t to = i + 1 < at.size() ? at[i + 1].second : body.size();
        s[at[i].first] = body.substr(from, to > from ? to - from : 0);
    }
    return s;
}
