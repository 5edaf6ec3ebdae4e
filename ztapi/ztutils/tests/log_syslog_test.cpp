// The syslog output: priorities, the RFC 3164 datagram, outputs that
// cannot start, and datagrams parsed by a real rsyslogd listening on a
// high UDP port of the loopback address.
#include "JLogOutput.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jip.h"
#include "jlightreg.h"
#include "log_test_support.h"
#include "module_zone.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using logtest::readFile;

// 5 June of the current year, 07:08:09 UTC.
JTime juneFifth() {
    // Only the year is taken from the clock. Month numbers start at 0, so 5 is June, and timegm()
    // reads the fields as UTC whatever the process's own zone is. 11644473600 is the number of
    // seconds from 1601 to 1970, and the extra 123456 microseconds must not show in a time stamp
    // that ends at seconds.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    tm.tm_mon = 5;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    const std::time_t t = ::timegm(&tm);
    return JTime(static_cast<std::uint64_t>((static_cast<std::uint64_t>(t) + 11644473600ULL) * 1000000ULL + 123456ULL));
}

// Sets just the level, text and time; the other fields keep their defaults.
JLogMsg message(int level, const std::string& text, const JTime& time) {
    JLogMsg m;
    m.level = level;
    m.text = text;
    m.time = time;
    return m;
}

TEST(LogSyslog, SeverityTable) {
    // Indexed by level: for example 11, an error, maps to severity 3 and 12, critical, to 2.
    // Levels beyond either end of the table must give 5, the syslog severity "notice".
    const int severity[23] = {5, 7, 5, 7, 7, 5, 5, 5, 6, 4, 5, 3, 2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    for (int level = 0; level < 23; ++level) EXPECT_EQ(JLogSyslog::severityOf(level), severity[level]) << level;
    EXPECT_EQ(JLogSyslog::severityOf(-1), 5);
    EXPECT_EQ(JLogSyslog::severityOf(40), 5);
}

TEST(LogSyslog, DatagramInTheBsdForm) {
    logtest::ModuleZone utc("Etc/UTC");
    JLogSyslog out("syslog", "127.0.0.1", 0, "%m", "PC 1", 0, 9, 0, -1, 16);
    ASSERT_TRUE(out.isOpen());
    // A space ends the host field in this datagram form, so one inside the name has to be replaced
    // or the receiver would take "1" for the start of the message.
    EXPECT_EQ(out.getHostName(), "PC_1");
    // The number in brackets is facility times 8 plus severity: 16 * 8 + 3 = 131 for an error, and
    // 133 for the exception below. A one-digit day is padded with a space, not a zero.
    EXPECT_EQ(out.datagram(message(JLOG_ERROR, "x", juneFifth()), "x"), "<131>Jun  5 07:08:09 PC_1 x");
    // The message text is "x" but the datagram ends in "e": the body is the line passed in, while
    // the message supplies level and time.
    EXPECT_EQ(out.datagram(message(JLOG_EXCEPTION, "x", juneFifth()), "e"), "<133>Jun  5 07:08:09 PC_1 e");
    // The limit of 1024 bytes covers the whole datagram. The header here takes 26 bytes, which
    // leaves room for 998 of the 3000 characters.
    const std::string longLine(3000, 'y');
    EXPECT_EQ(out.datagram(message(JLOG_INFO, "", juneFifth()), longLine).size(), 1024u);
}

// The time stamp is the module zone's local time (the day as well, where
// the zone is far from UTC), as GNU date shows it under the same zone.
TEST(LogSyslog, DatagramTimeInTheModuleZone) {
    // Built once, before any zone of the loop is selected, so the datagrams must follow the zone
    // in force when each one is made.
    JLogSyslog out("syslog", "127.0.0.1", 0, "%m", "h", 0, 9, 0, -1, 16);
    ASSERT_TRUE(out.isOpen());
    const JTime when = juneFifth();
    // JTime counts from 1601 while date expects Unix seconds, hence the subtraction.
    const long long unixSeconds = static_cast<long long>(when.getSeconds()) - 11644473600LL;
    for (const char* zone : {"America/New_York", "Pacific/Pago_Pago", "Pacific/Kiritimati", "Asia/Kolkata"}) {
        logtest::ModuleZone local(zone);
        // %e pads the day with a space as the datagram does. In Pago Pago, eleven hours behind
        // UTC, the sample falls on 4 June at 20:08:09, so the day has to be converted along with
        // the hour.
        const std::string reference = logtest::gnuDate(zone, {unixSeconds}, "%b %e %H:%M:%S")[0];
        EXPECT_EQ(out.datagram(message(JLOG_ERROR, "x", when), "x"), "<131>" + reference + " h x") << zone;
    }
}

TEST(LogSyslog, OutputsThatCannotStartSendNothing) {
    {
        logtest::ScratchKey k("SOFTWARE\\LogSyslogTest\\NoServer");
        JLogSyslog out("syslog", k.key);
        EXPECT_FALSE(out.isOpen());
        EXPECT_TRUE(out.isSingleLine());
        EXPECT_FALSE(out.getHostName().empty()) << "the computer's name stands in";
        // Writing to an output that never opened must simply return; the test passes this point
        // only if nothing is thrown.
        out.write(message(JLOG_ERROR, "nowhere", JTime::now()));
    }
    // Names under .invalid are reserved and do not resolve, so this covers a failed host lookup.
    EXPECT_FALSE(JLogSyslog("s", "no-such-host.invalid", 0, nullptr, "h", 0, 514, 0, -1, 16).isOpen());
    EXPECT_FALSE(JLogSyslog("s", "127.0.0.1", 0, nullptr, "h", 0, 514, 9999, -1, 16).isOpen());
}

// ---- a real rsyslogd ---------------------------------------------------------

int freeUdpPort() {
    // Port 0 lets the system choose a free port. The probe socket lives only inside this function,
    // so that rsyslogd can bind the number afterwards.
    JUDPSocket probe(static_cast<unsigned short>(0));
    return probe.getLocalPort();
}

// Runs a private rsyslogd for the lifetime of the object, with its configuration, output and error
// text in a temporary directory. The constructor does not wait for the daemon to listen, so
// callers must probe for it.
class Rsyslogd {
public:
    Rsyslogd() {
        m_sDir = m_dir.path();
        m_iPort = freeUdpPort();
        std::ofstream conf(m_sDir + "/rsyslog.conf");
        conf << "global(workDirectory=\"" << m_sDir << "\")\n"
             << "module(load=\"imudp\")\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << m_iPort << "\")\n"
             << "template(name=\"fields\" type=\"string\" string=\"%syslogfacility-text%|%syslogseverity%|%hostname%|"
                "%timereported:::date-rfc3164%|%msg%\\n\")\n"
             << "*.* action(type=\"omfile\" file=\"" << m_sDir << "/out.log\" template=\"fields\")\n";
        // The file must be flushed and complete before the fork, since the child reads it as soon
        // as it starts.
        conf.close();
        // The child is started with -n, which keeps rsyslogd in the foreground, so this process id
        // is the daemon's own and can be signalled and waited for.
        m_iPid = ::fork();
        if (m_iPid == 0) {
            std::freopen("/dev/null", "w", stdout);
            // Keeps startup complaints for errors(), which the test prints when no probe gets
            // through.
            std::freopen((m_sDir + "/stderr.txt").c_str(), "w", stderr);
            ::execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", (m_sDir + "/rsyslog.conf").c_str(), "-i",
                    (m_sDir + "/rsyslogd.pid").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Rsyslogd() {
        // A failed fork leaves -1 here, and kill() with -1 would signal every process it is
        // allowed to reach.
        if (m_iPid > 0) {
            ::kill(m_iPid, SIGTERM);
            ::waitpid(m_iPid, nullptr, 0);
        }
    }
    int port() const { return m_iPort; }
    // The lines rsyslogd wrote for the given host.
    std::vector<std::string> linesOf(const std::string& host) const {
        std::vector<std::string> out;
        std::istringstream in(readFile(m_sDir + "/out.log"));
        for (std::string line; std::getline(in, line);)
            if (line.find("|" + host + "|") != std::string::npos) out.push_back(line);
        return out;
    }
    std::string errors() const { return readFile(m_sDir + "/stderr.txt"); }

private:
    // Members are destroyed after the destructor body, so the directory is removed only once the
    // daemon has been stopped and waited for.
    zt_test::TempDir m_dir{"zt_rsyslog"};
    std::string m_sDir;
    int m_iPort = 0;
    pid_t m_iPid = -1;
};

TEST(LogSyslog, DatagramsParsedByRsyslogd) {
    if (!fs::exists("/usr/sbin/rsyslogd")) GTEST_SKIP() << "rsyslogd is not installed";
    logtest::ModuleZone utc("Etc/UTC");
    Rsyslogd server;
    logtest::ScratchKey k("SOFTWARE\\LogSyslogTest\\Rsyslog");
    k.key.writeString("Server", "127.0.0.1");
    k.key.writeDword("ServerPort", static_cast<std::uint32_t>(server.port()));
    k.key.writeDword("LocalPort", 0);
    // The space and the tab must both become underscores, which gives the "zt_log_test" searched
    // for below.
    k.key.writeString("HostName", "zt log\ttest");
    // Facility 3 is the one rsyslogd reports as "daemon".
    k.key.writeDword("Facility", 3);
    k.key.writeDword("EnableLevelDebug", 1);
    // rsyslogd splits "ztlog:" off as the tag and begins the message with the space after it,
    // which is why the expected text has a space behind the last bar.
    k.key.writeString("Format", "ztlog: %w %m");
    JLogSyslog out("syslog", k.key);
    ASSERT_TRUE(out.isOpen());
    ASSERT_NE(out.getBoundPort(), 0);

    // rsyslogd listens a moment after it starts: probe until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // UDP datagrams sent before the daemon listens are lost without an error, so probes are
    // repeated until one shows up in its output file.
    while (server.linesOf("zt_log_test").empty() && std::chrono::steady_clock::now() < deadline) {
        out.write(message(JLOG_INFO, "probe", juneFifth()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(server.linesOf("zt_log_test").empty()) << server.errors();
    const std::size_t probes = server.linesOf("zt_log_test").size();

    const struct {
        int level;
        const char* text;
        const char* severity;
    } sent[] = {{JLOG_ERROR, "disk 2 full", "3"},
                {JLOG_WARNING, "late frame", "4"},
                {JLOG_EXCEPTION, "caught: bad\r\nrequest", "5"},
                {JLOG_DEBUG, "step", "7"},
                {JLOG_CRITICAL, "stopped", "2"}};
    for (const auto& s : sent) out.write(message(s.level, s.text, juneFifth()));
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
        lines = server.linesOf("zt_log_test");
        if (lines.size() >= probes + std::size(sent)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(lines.size(), probes + std::size(sent));
    // Probes sent after the first answer may land between; keep the others.
    std::vector<std::string> got;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("probe") == std::string::npos) got.push_back(lines[i]);
    ASSERT_EQ(got.size(), std::size(sent));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string text = std::string(sent[i].text);
        // Mirrors the single-line rule: CR and LF become one space each, so "caught:
        // bad\r\nrequest" is expected with two spaces before "request".
        std::string single = text;
        for (char& c : single)
            if (c == '\r' || c == '\n') c = ' ';
        // The second row, for example, must read "daemon|4|zt_log_test|Jun  5 07:08:09| WARNING
        // late frame". Rows are compared by position, so arrival in sending order is required too.
        const std::string expect = std::string("daemon|") + sent[i].severity + "|zt_log_test|Jun  5 07:08:09| " +
                                   JLog::getLevelDisplayName(sent[i].level) + " " + single;
        EXPECT_EQ(got[i], expect);
    }
}

}  // namespace
