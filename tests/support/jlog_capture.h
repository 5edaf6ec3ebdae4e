// Collects the messages the module's log service delivers while a test
// runs. The output belongs to the log service once attached: the service may
// delete it at any time (the last plug-in instance shuts logging down), so it
// only points at storage the capture owns and reports its own deletion.
// Messages may arrive from any thread; every read takes the store's lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JLog.h"

namespace zt_test {

class JLogCapture {
public:
    // Attached at once: the capture is then the only output, as long as it
    // lives. Deferred: nothing is attached until attach().
    enum class Start { kNow, kDeferred };

    explicit JLogCapture(Start start = Start::kDeferred) : m_poStore(std::make_shared<Store>()) {
        if (start == Start::kNow) {
            JLog::removeAllOutputs();
            attach();
        }
    }
    ~JLogCapture() { JLog::removeAllOutputs(); }
    JLogCapture(const JLogCapture&) = delete;
    JLogCapture& operator=(const JLogCapture&) = delete;

    // Adds a new output (and forgets what was captured).
    void attach() {
        clear();
        reattach();
    }
    // Adds a new output and keeps what was captured: for when the service
    // has dropped its outputs (the first and the last plug-in object of a
    // module set its logging up and shut it down again).
    void reattach() {
        {
            std::lock_guard<std::mutex> guard(m_poStore->lock);
            m_poStore->outputDeleted = false;
        }
        JLog::addLogOutput(new Output(m_poStore));
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_poStore->lock);
        m_poStore->messages.clear();
    }

    // A copy of what has arrived so far.
    std::vector<JLogMsg> messages() const {
        std::lock_guard<std::mutex> guard(m_poStore->lock);
        return m_poStore->messages;
    }
    bool outputDeleted() const {
        std::lock_guard<std::mutex> guard(m_poStore->lock);
        return m_poStore->outputDeleted;
    }
    // True when a message of that level has exactly that text.
    bool has(int level, const std::string& text) const {
        for (const JLogMsg& m : messages())
            if (m.level == level && m.text == text) return true;
        return false;
    }
    // The messages whose text contains part.
    std::vector<JLogMsg> containing(const std::string& part) const {
        std::vector<JLogMsg> found;
        for (const JLogMsg& m : messages())
            if (m.text.find(part) != std::string::npos) found.push_back(m);
        return found;
    }
    bool contains(const std::string& part) const { return !containing(part).empty(); }
    int count(const std::string& part) const { return static_cast<int>(containing(part).size()); }

private:
    struct Store {
        mutable std::mutex lock;
        std::vector<JLogMsg> messages;
        bool outputDeleted = false;
    };

    class Output : public JLog::GenericOutput {
    public:
        explicit Output(std::shared_ptr<Store> store) : GenericOutput("capture"), m_poStore(std::move(store)) {}
        ~Output() override {
            std::lock_guard<std::mutex> guard(m_poStore->lock);
            m_poStore->outputDeleted = true;
        }
        void write(const JLogMsg& msg) override {
            std::lock_guard<std::mutex> guard(m_poStore->lock);
            m_poStore->messages.push_back(msg);
        }

    private:
        std::shared_ptr<Store> m_poStore;
    };

    std::shared_ptr<Store> m_poStore;
};

}  // namespace zt_test
