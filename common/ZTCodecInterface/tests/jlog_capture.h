// Collects the messages the module's log service delivers while a test
// runs. The output belongs to the log service once attached: the service may
// delete it at any time (the last plug-in instance shuts logging down), so it
// only points at storage the capture owns and reports its own deletion.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "JLog.h"

class JLogCapture {
public:
    struct Store {
        std::vector<JLogMsg> messages;
        bool outputDeleted = false;
    };

    JLogCapture() : m_poStore(std::make_shared<Store>()) {}
    ~JLogCapture() { JLog::removeAllOutputs(); }
    JLogCapture(const JLogCapture&) = delete;
    JLogCapture& operator=(const JLogCapture&) = delete;

    // Adds a new output (and forgets what was captured).
    void attach() {
        m_poStore->messages.clear();
        reattach();
    }
    // Adds a new output and keeps what was captured: for when the service
    // has dropped its outputs (the first and the last plug-in object of a
    // module set its logging up and shut it down again).
    void reattach() {
        m_poStore->outputDeleted = false;
        JLog::addLogOutput(new Output(m_poStore));
    }

    const std::vector<JLogMsg>& messages() const { return m_poStore->messages; }
    bool outputDeleted() const { return m_poStore->outputDeleted; }
    // True when a message of that level has exactly that text.
    bool has(int level, const std::string& text) const {
        for (const JLogMsg& m : messages())
            if (m.level == level && m.text == text) return true;
        return false;
    }

private:
    class Output : public JLog::GenericOutput {
    public:
        explicit Output(std::shared_ptr<Store> store) : GenericOutput("capture"), m_poStore(std::move(store)) {}
        ~Output() override { m_poStore->outputDeleted = true; }
        void write(const JLogMsg& msg) override { m_poStore->messages.push_back(msg); }

    private:
        std::shared_ptr<Store> m_poStore;
    };

    std::shared_ptr<Store> m_poStore;
};
