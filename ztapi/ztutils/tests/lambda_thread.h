// A JThread that runs a function, for tests that need code on a thread the
// library started and knows (its thread list, its error handling, its
// per-thread hooks).
#pragma once

#include <string>

#include "jthread.h"

// Joined when destroyed, so that the function never outlives what it uses.
template <class F>
class LambdaThread : public JThread {
public:
    LambdaThread(const std::string& name, F body) : JThread(name), m_body(body) {}
    ~LambdaThread() override { join(); }

protected:
    void run() override { m_body(); }

private:
    F m_body;
};

// Runs body on a new JThread and waits for it to end.
template <class F>
void runInJThread(const std::string& name, F body) {
    LambdaThread<F> t(name, body);
    t.start(0, 0);
    t.join();
}
