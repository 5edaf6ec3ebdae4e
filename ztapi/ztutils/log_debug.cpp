// The debugger output and the in-process forwarding output.
#include <map>
#include <mutex>

#include "JLogOutput.h"
#include "jregistryw.h"
#include "platform/win_debug_output.h"
#include "ztstring.h"

namespace {

struct ReceiverTable {
    // Guards the names only; never held while a receiver is called.
    std::mutex lock;
    // The pointers are not owned: replacing or erasing an entry leaves the receiver itself alive.
    std::map<std::string, JInProcessForwardOutput::Receiver*> receivers;
};

ReceiverTable& receivers() {
    static ReceiverTable* t = new ReceiverTable;  // outputs may look it up during static destruction
    return *t;
}

}  // namespace

// ---- JLogDebugOutput ----------------------------------------------------------

JLogDebugOutput::JLogDebugOutput(const std::string& name, std::uint32_t levelMask, const char* format, bool singleLine,
                                 int queueLimit, int priority, bool start)
    : JLogFormattedOutput(name, levelMask, format, singleLine, queueLimit, priority, start) {
    setName(name + " [Log:Out:Formatted:DgbView]");
    // Started here, not in a base constructor: a writer thread running earlier could call
    // writeLine before the object is a JLogDebugOutput.
    startWhenAsked();
}

JLogDebugOutput::JLogDebugOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine,
                                 int queueLimit, int priority, bool start)
    : JLogFormattedOutput(name, key, singleLine, queueLimit, priority, start) {
    setName(name + " [Log:Out:Formatted:DgbView]");
    startWhenAsked();
}

// The writer must stop while writeLine still resolves to this class; by the time a base destructor
// runs, that override is gone.
JLogDebugOutput::~JLogDebugOutput() { stopWriter(); }

void JLogDebugOutput::writeLine(const JLogMsg&, std::string line) {
    // Drops the line end the format or text left, so "done\r\n" goes out as "done\n" without a
    // blank line after it.
    zt_utils::trimRight(line);
    line += '\n';
    OutputDebugStringA(line.c_str());
}

// ---- JInProcessForwardOutput ----------------------------------------------------

JInProcessForwardOutput::JInProcessForwardOutput(const std::string& name, zt_utils::IRegistryReadAccess& key,
                                                 bool start)
    : JLogFormattedOutput(name, key, true, kDefaultQueueLimit, 0, start) {
    std::string receiverName;
    if (!key.tryReadString("ReceiverID", receiverName)) {
        JLog::log(JLOG_ERROR, "In process output logging not starting: missing \"ReceiverID\" entry in registry.");
    } else {
        ReceiverTable& t = receivers();
        std::lock_guard<std::mutex> guard(t.lock);
        auto found = t.receivers.find(receiverName);
        // Looked up once, at construction. Registering, replacing or removing the name later does
        // not reach this output, so a receiver must be registered before the configuration runs
        // and must outlive the outputs that found it.
        if (found != t.receivers.end()) m_pReceiver = found->second;
    }
    startWhenAsked();
}

JInProcessForwardOutput::~JInProcessForwardOutput() { stopWriter(); }

void JInProcessForwardOutput::writeLine(const JLogMsg& msg, std::string line) {
    // Without a receiver the line is dropped silently, yet writeMessage still counts it as
    // written.
    if (m_pReceiver) m_pReceiver->receiveLine(msg, std::move(line));
}

// A null receiver removes the name; a second registration under the same name replaces the first.
void JInProcessForwardOutput::registerReceiver(const std::string& receiverName, Receiver* receiver) {
    ReceiverTable& t = receivers();
    std::lock_guard<std::mutex> guard(t.lock);
    if (receiver)
        t.receivers[receiverName] = receiver;
    else
        t.receivers.erase(receiverName);
}
