// The log configuration: which outputs and inputs exist, from the mode word
// a program gives and the registry key (HKEY_LOCAL_MACHINE
// "SOFTWARE\Velarion\Log" unless JLog::init names another), one subkey per
// output.
//
// In the plug-ins' build everything here runs under the JLog lock with this
// thread's messages dropped, so what the configuration reports while it
// runs (by the catch-site convention) reaches no output. The renderer's
// build takes the lock only while it reads or changes the state and the
// lists, and starts the thread of every output and input it makes; it stops
// the old outputs (a second each to write what they hold) before it deletes
// them. Inputs it removes are deleted by the log service once the lock is
// free: deleting one joins its thread, which may be waiting for the lock.
#include "log_config.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "JLog.h"
#include "JLogOutput.h"
#include "jerror.h"
#include "jregistryw.h"
#include "log_build.h"
#include "log_forwarding.h"
#include "platform/case_blind.h"

namespace zt_utils {
namespace logconfig {

namespace {

// Guarded by the JLog lock.
struct Config {
    JRegKey root = JREG_LOCAL_MACHINE;
    std::string path = kDefaultPath;
    int mode = JLOG_MODE_KEEP;
};

Config& config() {
    static Config* c = new Config;  // never destroyed: logging may run at exit
    return *c;
}

std::atomic<bool> g_allowFileAndTelnet{false};

bool equalsIgnoringCase(const std::string& a, const char* b) { return zt_platform::equalsNoCase(a, b); }

// The subkey's type: "LogType", else "Type", else empty.
std::string typeOf(JSystemRegistryKey& key) {
    std::string type;
    if (key.tryReadString("LogType", type)) return type;
    if (key.tryReadString("Type", type)) return type;
    return std::string();
}

// Holds the JLog lock as a configuration change does; with whole false,
// only in the build that configures under the lock as a whole.
class ConfigurationLock {
public:
    explicit ConfigurationLock(bool whole = true) : m_bHeld(whole || !zt_utils::logbuild::configuresUnlocked()) {
        if (m_bHeld) JLog::lockForConfiguration();
    }
    ~ConfigurationLock() {
        if (m_bHeld) JLog::unlockForConfiguration();
    }
    ConfigurationLock(const ConfigurationLock&) = delete;
    ConfigurationLock& operator=(const ConfigurationLock&) = delete;

private:
    bool m_bHeld;
};

// Whether the outputs and inputs the configuration makes start their
// threads.
bool startThreads() { return zt_utils::logbuild::endpointsRunThreads(); }
constexpr int kQueueLimit = JLogThreadedOutput::kDefaultQueueLimit;

// The output of one subkey, or null. The output classes read their own
// values from the key.
JLog::GenericOutput* makeOutput(OutputKind kind, const std::string& name, JSystemRegistryKey& key) {
    switch (kind) {
        case OutputKind::Syslog: return new JLogSyslog(name, key, kQueueLimit, 0, startThreads());
        case OutputKind::RotatingFile: return new JLogRotatingFile(name, key, kQueueLimit, 0, startThreads());
        case OutputKind::Console: return new JLogDebugOutput(name, key, false, kQueueLimit, 0, startThreads());
        case OutputKind::Telnet: return new JTelnetOutput(name, key, kQueueLimit, 0, startThreads());
        case OutputKind::InProcess: return new JInProcessForwardOutput(name, key, startThreads());
        case OutputKind::None: break;
    }
    return nullptr;
}

// The console of modes 2 and 4: the debugger's output with the default
// level mask and format.
JLog::GenericOutput* makeDefaultConsole() {
    return new JLogDebugOutput(kConsoleName, 0, nullptr, false, kQueueLimit, 0, startThreads());
}

void addRegistryOutputs(const Config& c) {
    JSystemRegistryKey key;
    std::vector<JRegistrySubKeyInfo> subKeys;
    try {
        if (!key.open(c.root, c.path.c_str(), JREG_KEY_READ, true)) return;
        key.getSubKeys(subKeys);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        return;
    }
    const bool allowFlag = g_allowFileAndTelnet.load();
    for (const JRegistrySubKeyInfo& info : subKeys) {
        try {
            // Read access is all the configuration needs: a process without write
            // rights on the key still gets its outputs.
            JSystemRegistryKey sub;
            sub.open(key, info.m_szName, JREG_KEY_READ, false);
            bool allowMultiple = false;
            sub.tryReadBool("AllowMultiple", allowMultiple);
            const OutputKind kind = outputKindFor(typeOf(sub), allowMultiple, allowFlag);
            if (kind == OutputKind::None) continue;
            JLog::GenericOutput* output = makeOutput(kind, info.m_szName, sub);
            if (!output) continue;
            JLog::addLogOutput(output);
            if (kind == OutputKind::Console) JLog::setConsole(true);
        } catch (JError* e) {
            zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        }
    }
}

}  // namespace

OutputKind outputKindFor(const std::string& type, bool allowMultiple, bool allowFlag) {
    if (equalsIgnoringCase(type, "syslog")) return OutputKind::Syslog;
    if (equalsIgnoringCase(type, "file"))
        return allowMultiple || allowFlag ? OutputKind::RotatingFile : OutputKind::None;
    if (equalsIgnoringCase(type, "console")) return OutputKind::Console;
    if (equalsIgnoringCase(type, "telnet")) return allowFlag ? OutputKind::Telnet : OutputKind::None;
    if (equalsIgnoringCase(type, "inprocess")) return OutputKind::InProcess;
    return OutputKind::None;
}

int effectiveMode(int requested, int current, bool* bothRoles) {
    int mode = requested;
    if (mode == JLOG_MODE_KEEP) mode = current == JLOG_MODE_KEEP ? 10 : current;
    const bool both = (mode & JLOG_MODE_MASTER) && (mode & JLOG_MODE_SLAVE);
    if (both) mode &= ~JLOG_MODE_SLAVE;
    if (bothRoles) *bothRoles = both;
    return mode;
}

void configureOnFirstUse() { JLog::init(JLOG_MODE_KEEP, kDefaultPath, JREG_LOCAL_MACHINE); }

}  // namespace logconfig
}  // namespace zt_utils

using namespace zt_utils::logconfig;

void JLog::init(int mode, const char* registryPath, zt_platform::RegKey root) {
    ConfigurationLock whole(false);
    {
        ConfigurationLock lock;
        Config& c = config();
        c.path = registryPath ? registryPath : "";
        c.root = root;
        setInitialised(true);  // also ends a shutdown
        setApplicationName(JLogRotatingFile::programFileName().c_str());
    }
    configure(mode);
}

void JLog::configure(int requested) {
    bool bothRoles = false;
    int mode;
    {
        ConfigurationLock whole(false);
        Config c;
        {
            ConfigurationLock lock;
            c = config();
        }
        mode = effectiveMode(requested, c.mode, &bothRoles);

        // The role is held while its input exists: after a shutdown (which
        // removes every input but keeps the mode) or a failed creation, the
        // next configuration in the master role creates it again.
        const bool master = mode & JLOG_MODE_MASTER;
        const bool wasMaster = (c.mode & JLOG_MODE_MASTER) && hasInputNamed(kMasterInputName);
        if (master && !wasMaster) {
            try {
                addLogInput(new JLogMsgUdpInput(kMasterInputName, kForwardingPort, kForwardingBufferSize, 0, true));
            } catch (JError* e) {
                zt_utils::reportCaughtError(e, __FILE__, __LINE__);
            }
        } else if (!master && wasMaster) {
            removeInputsNamed(kMasterInputName);
        }

        // A second for each output to write what it holds.
        if (startThreads()) stopThreadedOutputs(JTime(1000), true);
        removeAllOutputs();

        if (mode & JLOG_MODE_SLAVE) {
            try {
                addLogOutput(new JLogMsgUdpOutput(kSlaveOutputName, "127.0.0.1", kForwardingPort, 0, "", 0,
                                                  kForwardingBufferSize, kQueueLimit, 0, startThreads()));
            } catch (JError* e) {
                zt_utils::reportCaughtError(e, __FILE__, __LINE__);
            }
        }

        if (mode & JLOG_MODE_REGISTRY) addRegistryOutputs(c);

        if (!hasConsole() &&
            ((mode & JLOG_MODE_CONSOLE) || ((mode & JLOG_MODE_CONSOLE_IF_NONE) && getOutputs().empty()))) {
            try {
                addLogOutput(makeDefaultConsole());
                setConsole(true);
            } catch (JError* e) {
                zt_utils::reportCaughtError(e, __FILE__, __LINE__);
            }
        }
        ConfigurationLock lock;
        config().mode = mode;
    }
    // Told once the new outputs exist and this thread's messages count again.
    if (bothRoles)
        JLog::log(JLOG_WARNING,
                  "JLog::configure(%d): a process cannot be master and slave at once; the slave role is "
                  "not taken",
                  requested);
}

int JLog::getMode() {
    ConfigurationLock lock;
    return config().mode;
}

void JLog::reloadConfig() {
    if (!(getMode() & JLOG_MODE_SLAVE)) return;
    const JLogMsg request(0, "RELOAD_CONFIG", JTime(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    dispatch(request);
}

void JLog::getFileLogDirectories(std::vector<std::string>& directories) {
    JRegKey root;
    std::string path;
    {
        ConfigurationLock lock;  // only to copy the key's name
        root = config().root;
        path = config().path;
    }
    JSystemRegistryKey key;
    std::vector<JRegistrySubKeyInfo> subKeys;
    try {
        if (!key.open(root, path.c_str(), JREG_KEY_READ, true)) return;
        key.getSubKeys(subKeys);
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        return;
    }
    for (const JRegistrySubKeyInfo& info : subKeys) {
        try {
            JSystemRegistryKey sub;
            sub.open(key, info.m_szName, JREG_KEY_READ, false);
            const std::string type = typeOf(sub);
            if (type != "File" && type != "FILE") continue;
            std::string directory;
            sub.tryReadString("LogDirectory", directory);
            directories.push_back(directory);
        } catch (JError* e) {
            zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        }
    }
}

void JLog::setAllowFileAndTelnetOutputs(bool allow) { g_allowFileAndTelnet.store(allow); }

bool JLog::getAllowFileAndTelnetOutputs() { return g_allowFileAndTelnet.load(); }
