// The connection to the recorder against the recorder double on 127.0.0.1:
// the connection runs on the test thread's message loop with the test host,
// the double answers from its behaviour table and logs every request's
// bytes, which the cases read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "ControlProtocol.h"
#include "fake_receiver.h"
#include "recorder_double.h"
#include "stream_test_host.h"
#include "trace_capture.h"

namespace {

using recorder_double::Answer;
using recorder_double::Config;
using recorder_double::RecorderDouble;
using recorder_double::Request;
using stream_test::FakeReceiver;
using stream_test::FakeReceiverLog;
using stream_test::StreamTestHost;

// The port the fake receivers give as theirs. StartReceive returns it and the stream open must
// carry it as dataPort. One recording case builds its fakes without naming a port and still
// expects this value, so the default of fakeReceivers has to stay equal to it.
constexpr std::uint16_t kFakePort = 7100;

// The double, the host over its connection and the fakes.
struct Harness {
    // The host is built in the body, once the logs and the double exist. Its record factory
    // captures this, so a Harness must stay where it was constructed. The result of start is kept
    // in started because gtest's fatal assertions cannot be used in a constructor.
    explicit Harness(Config config = {}, FakeReceiver::Start start = FakeReceiver::Start::Port)
        : recorder(std::make_unique<RecorderDouble>(std::move(config))) {
        host = std::make_unique<StreamTestHost>(stream_test::fakeReceivers(receivers, start, kFakePort), [this] {
            return std::unique_ptr<IStreamRecord>(new stream_test::LoggingRecord(recordLog));
        });
        // Set before the first request goes out, since many cases look for trace lines written
        // during the connect.
        host->conn().SetTraceLevel(4, 7);
        started = recorder->start();
    }
    // The host goes first, so that the connection has ended before the double stops. The other way
    // round, the connection could see its socket close and report an error into a harness being
    // torn down.
    ~Harness() {
        host.reset();
        recorder->stop();
    }

    Connection& conn() { return host->conn(); }
    // A result of 0 means that the attempt has begun, not that the recorder was reached: it is 0
    // even when nothing listens on the port. The outcome arrives later as a host event, so callers
    // must run the loop.
    int connect(int mode = 30) { return conn().Connect("127.0.0.1", recorder->controlPort(), mode, u"abcd"); }
    bool run(const std::function<bool()>& done, DWORD ms = 5000) { return host->runUntil(done, ms); }
    // Returns at once if the state already holds. A case waiting for an answer must therefore have
    // left the state first, as ControlStream does by moving CS_PLAYING to CS_PLAY_SENT before it
    // returns.
    bool waitState(int state) {
        return run([&] { return conn().GetState() == state; });
    }
    // Counts requests of every kind, so n is a place in the whole exchange. With the default
    // answers, 4 stands for connect, status, video port and stream open.
    bool waitRequests(std::size_t n) {
        return run([&] { return recorder->requests().size() >= n; });
    }
    // Connects and opens; then plays, when asked, until CS_PLAYING.
    bool openStream(int mode = 30, bool play = true) {
        // The count before connecting makes a second open on the same harness wait for its own
        // event. Comparing with 1 would fail there, and testing for more than 0 would be satisfied
        // by the first open.
        const std::size_t opened = host->count("TakeConnectEvent(0,");
        if (connect(mode) != 0) return false;
        if (!run([&] { return host->count("TakeConnectEvent(0,") == opened + 1; })) return false;
        if (!play) return true;
        conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 0);
        return waitState(CS_PLAYING);
    }
    std::vector<Request> kinds() { return recorder->requestKinds(); }
    // The logged requests of one kind.
    std::vector<recorder_double::ParsedRequest> logged(Request kind) {
        // Built anew on every call, so callers copy an element out instead of keeping a reference
        // into the returned vector.
        std::vector<recorder_double::ParsedRequest> out;
        for (const auto& r : recorder->requests())
            if (r.request.kind == kind) out.push_back(r.request);
        return out;
    }
    // Lets answers in flight arrive.
    void settle(DWORD ms = 150) {
        // The condition is never true, so the loop runs for the whole time. Cases use this before
        // asserting that something did not happen; the proof reaches no further than ms.
        run([] { return false; }, ms);
    }

    // Declared first, so it captures from before the host is built and is destroyed after
    // everything that traces.
    stream_test::TraceCapture traces;
    // Shared with the fakes, so their calls can still be read after a receiver is deleted. Its
    // live pointer is null while no receiver exists, and the cases wait on that.
    std::shared_ptr<FakeReceiverLog> receivers = std::make_shared<FakeReceiverLog>();
    // Shared with every LoggingRecord, so the entry for a record's own deletion can still be read.
    std::shared_ptr<std::vector<std::string>> recordLog = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<RecorderDouble> recorder;
    std::unique_ptr<StreamTestHost> host;
    bool started = false;
};

// Entry n of a list answers request n of that kind: {status(1), failed} lets the opening play
// succeed and fails the next control. Kinds left out keep the double's defaults, and a kind given
// twice keeps its last list.
Config withAnswers(std::initializer_list<std::pair<Request, std::vector<Answer>>> answers) {
    Config c;
    for (const auto& [kind, list] : answers) c.behaviour[kind] = list;
    return c;
}

Answer deviceType(int type) {
    Answer a;
    a.deviceType = type;
    return a;
}

// For a stream control, 1 is the success the cases use to get past the opening play; 0 and 2 are
// failures there.
Answer status(int s) {
    Answer a;
    a.status = s;
    return a;
}

// Holds an answer back, so that the connection stays in its waiting state while the case issues
// further calls. The delay has to outlast those calls.
Answer delayed(int ms) {
    Answer a;
    a.delayMs = ms;
    return a;
}

// ---- a full start ---------------------------------------------------------------

struct StartCase {
    // Becomes the suffix of the gtest name, so it may hold nothing but letters, digits and
    // underscores.
    const char* name;
    int deviceType;
    bool coalesceStatus;
    // The complete list, compared for equality: an extra, missing or reordered request fails the
    // case.
    std::vector<Request> order;
};

class FullStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FullStart, SendsTheRequestsInTheDeviceTypesOrder) {
    const StartCase& c = GetParam();
    Answer status;
    status.coalesceWithNext = c.coalesceStatus;
    Harness h(withAnswers({{Request::Connect, {deviceType(c.deviceType)}}, {Request::Status, {status}}}));
    ASSERT_TRUE(h.started);
    ASSERT_TRUE(h.openStream());
    EXPECT_EQ(h.kinds(), c.order);
    // Comparing the whole list also shows that the start reports a single connect event and that
    // the play adds none.
    EXPECT_EQ(h.host->callsStartingWith("TakeConnectEvent"), std::vector<std::string>{"TakeConnectEvent(0,0)"});
    EXPECT_EQ(h.host->count("TakeStreamControlSuccess(0)"), 1u);
    EXPECT_EQ(h.conn().GetStreamId(), 1);
    // The open names the client's address, the receiver's port and the
    // NAT marker 0.
    const auto open = h.logged(Request::StreamOpen).at(0);
    EXPECT_EQ(open.address, "127.0.0.1");
    EXPECT_EQ(open.dataPort, kFakePort);
    EXPECT_EQ(open.natMarker, 0);
    EXPECT_EQ(open.mode, 30);
    // Type 130 opens without a video port request, and one event then reaches a state that has no
    // transition for it. The connection traces the event, stays where it is and still completes
    // the start. Type 133 must not leave this line.
    const bool late = h.traces.contains("No valid state found , curstate:7 evt:1005");
    EXPECT_EQ(late, c.deviceType == 130);
    // The password and its login value never appear in a trace.
    const std::string login = std::to_string(ctlproto::ComputeLoginValue(u"abcd"));
    // The login value is searched for as decimal digits, the form to_string gives it; a trace
    // printing it in another base would pass unnoticed.
    for (const std::string& line : h.traces.lines()) {
        EXPECT_EQ(line.find("abcd"), std::string::npos) << line;
        EXPECT_EQ(line.find(login), std::string::npos) << line;
    }
    // The value kept out of the traces must still reach the recorder in the connect request.
    EXPECT_EQ(h.logged(Request::Connect).at(0).loginValue, ctlproto::ComputeLoginValue(u"abcd"));
}

INSTANTIATE_TEST_SUITE_P(
    Connection, FullStart,
    ::testing::Values(
        StartCase{"Type133",
                  133,
                  false,
                  {Request::Connect, Request::Status, Request::VideoPort, Request::StreamOpen, Request::StreamControl}},
        StartCase{
            "Type130", 130, false, {Request::Connect, Request::Status, Request::StreamOpen, Request::StreamControl}},
        StartCase{"Type130Coalesced",
                  130,
                  true,
                  {Request::Connect, Request::Status, Request::StreamOpen, Request::StreamControl}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- connect and open outcomes -----------------------------------------------------

struct OutcomeCase {
    // The request whose answer carries the status; the requests before it are answered by default
    // and succeed.
    Request kind;
    int status;
    // Every connect event expected, in order. An empty list means that the connection resets
    // without telling the host.
    std::vector<std::string> events;
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, ReportsItsCodeAndResets) {
    const OutcomeCase& c = GetParam();
    Harness h(withAnswers({{c.kind, {status(c.status)}}}));
    ASSERT_TRUE(h.started);
    ASSERT_EQ(h.connect(), 0);
    // Waiting for the request in question first ties the idle state below to its answer. A failing
    // open is the fourth request, after connect, status and video port.
    ASSERT_TRUE(h.waitRequests(c.kind == Request::Connect ? 1 : 4));
    ASSERT_TRUE(h.waitState(CS_IDLE));
    // Gives a surplus event time to arrive before the lists are compared.
    h.settle();
    EXPECT_EQ(h.host->callsStartingWith("TakeConnectEvent"), c.events);
    // The reset also gives up the receiver, which a failing open had already started.
    EXPECT_EQ(h.conn().GetReceiver(), nullptr);
    EXPECT_TRUE(h.traces.contains("Resetting FSM"));
}

// Open status 0 reports 4, and statuses 2 to 5 report the status plus 3, so 5 gives 8. The highest
// status tried for each request, 3 for connect and 6 for open, reports nothing but still resets.
INSTANTIATE_TEST_SUITE_P(Connection, Outcome,
                         ::testing::Values(OutcomeCase{Request::Connect, 0, {"TakeConnectEvent(2,0)"}},
                                           OutcomeCase{Request::Connect, 2, {"TakeConnectEvent(3,0)"}},
                                           OutcomeCase{Request::Connect, 3, {}},
                                           OutcomeCase{Request::StreamOpen, 0, {"TakeConnectEvent(4,0)"}},
                                           OutcomeCase{Request::StreamOpen, 2, {"TakeConnectEvent(5,0)"}},
                                           OutcomeCase{Request::StreamOpen, 3, {"TakeConnectEvent(6,0)"}},
                                           OutcomeCase{Request::StreamOpen, 4, {"TakeConnectEvent(7,0)"}},
                                           OutcomeCase{Request::StreamOpen, 5, {"TakeConnectEvent(8,0)"}},
                                           OutcomeCase{Request::StreamOpen, 6, {}}));

// The port is read while the double runs and used after it has stopped, so nobody listens there.
// Connect still returns 0, and the refusal comes through the loop as connect event 1.
TEST(Connection, NoListenerGivesSocketError) {
    Harness h;
    const std::uint16_t port = h.recorder->controlPort();
    h.recorder->stop();
    ASSERT_EQ(h.conn().Connect("127.0.0.1", port, 30, u"abcd"), 0);
    ASSERT_TRUE(h.run([&] { return h.host->count("TakeConnectEvent") > 0; }));
    EXPECT_EQ(h.host->callsStartingWith("TakeConnectEvent"), std::vector<std::string>{"TakeConnectEvent(1,0)"});
    EXPECT_EQ(h.conn().GetState(), CS_IDLE);
    EXPECT_TRUE(h.traces.contains("SocketConnect Error"));
}

// The double closes the socket at the status request, in the middle of the start. The loss is
// reported as an error event, not as a connect event, and leaves the connection idle.
TEST(Connection, RecorderClosingGivesSocketClosed) {
    Answer close;
    close.close = true;
    Harness h(withAnswers({{Request::Status, {close}}}));
    ASSERT_EQ(h.connect(), 0);
    ASSERT_TRUE(h.run([&] { return h.host->count("TakeErrorEvent") > 0; }));
    EXPECT_EQ(h.host->callsStartingWith("TakeErrorEvent"),
              std::vector<std::string>{"TakeErrorEvent(1,Socket Notify,0)"});
    EXPECT_EQ(h.conn().GetState(), CS_IDLE);
}

class FailedControl : public ::testing::TestWithParam<int> {};

TEST_P(FailedControl, ReportsAndEmptiesTheQueue) {
    Answer failed = status(GetParam());
    // Keeps the second play outstanding long enough for the pause to be queued behind it.
    failed.delayMs = 200;
    Harness h(withAnswers({{Request::StreamControl, {status(1), failed}}}));
    ASSERT_TRUE(h.openStream());
    // A play outstanding, a pause queued behind it; the failed answer drops
    // the pause.
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 2);
    // The state has changed before ControlStream returns, so no wait is needed. Were the play not
    // outstanding here, the pause would go out at once and the queue would be empty.
    ASSERT_EQ(h.conn().GetState(), CS_PLAY_SENT);
    h.conn().QueueThrottleRequest(WM_PAUSE);
    ASSERT_EQ(h.conn().GetRequests().size(), 1u);
    ASSERT_TRUE(h.run([&] { return h.host->count("TakeErrorEvent") > 0; }));
    h.settle();
    EXPECT_EQ(h.host->callsStartingWith("TakeErrorEvent"),
              std::vector<std::string>{"TakeErrorEvent(2,Control Stream Response," + std::to_string(GetParam()) + ")"});
    // A failed control empties the queue but still counts as an answer, so the state returns to
    // CS_PLAYING. The two logged controls are the plays; a third would be the pause that should
    // have been dropped.
    EXPECT_TRUE(h.conn().GetRequests().empty());
    EXPECT_EQ(h.conn().GetState(), CS_PLAYING);
    EXPECT_EQ(h.logged(Request::StreamControl).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Connection, FailedControl, ::testing::Values(0, 2));

// A switch is carried out from the queue, and its failure leads from CS_PROCESSING_QUEUE to
// CS_STOPPED. The host gets error 3 with the recorder's status and no FireStreamSwitched.
TEST(Connection, FailedSwitchReportsAndStops) {
    Harness h(withAnswers({{Request::StreamSwitch, {status(0)}}}));
    ASSERT_TRUE(h.openStream());
    ASSERT_EQ(h.conn().SwitchStream(3, 30), 0);
    ASSERT_TRUE(h.run([&] { return h.host->count("TakeErrorEvent") > 0; }));
    EXPECT_EQ(h.host->callsStartingWith("TakeErrorEvent"),
              std::vector<std::string>{"TakeErrorEvent(3,Switch Stream Response,0)"});
    EXPECT_EQ(h.conn().GetState(), CS_STOPPED);
    EXPECT_EQ(h.host->count("FireStreamSwitched"), 0u);
}

// ---- stream numbers ----------------------------------------------------------------

struct NumberCase {
    // Passed to SetStreamNumber in this order before the connect.
    std::vector<int> given;
    int deviceType;
    int opened;
};

class StreamNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(StreamNumber, OpenNamesTheFirstNumberGiven) {
    const NumberCase& c = GetParam();
    Harness h(withAnswers({{Request::Connect, {deviceType(c.deviceType)}}}));
    for (int n : c.given) h.conn().SetStreamNumber(n);
    ASSERT_TRUE(h.openStream(30, false));
    EXPECT_EQ(h.logged(Request::StreamOpen).at(0).streamNumber, c.opened);
    EXPECT_EQ(h.conn().GetStreamNumberSent(), c.opened);
    // After a reset the next number given is taken again.
    h.conn().Disconnect();
    // The number taken for the first open would otherwise still hold and 9 would be ignored, as 7
    // is after 5. The log keeps both opens, so the second one is at index 1.
    h.conn().SetStreamNumber(9);
    ASSERT_TRUE(h.openStream(30, false));
    EXPECT_EQ(h.logged(Request::StreamOpen).at(1).streamNumber, 9);
}

// Of 5 and 7 the first is kept. 200 is not accepted and does not count as the first, so 6 is used.
// With no number given, type 129 opens stream 4 and types 130 and 133 open stream 0.
INSTANTIATE_TEST_SUITE_P(Connection, StreamNumber,
                         ::testing::Values(NumberCase{{5, 7}, 133, 5}, NumberCase{{200, 6}, 133, 6},
                                           NumberCase{{}, 129, 4}, NumberCase{{}, 130, 0}, NumberCase{{}, 133, 0}));

// ---- NAT ---------------------------------------------------------------------------

Answer natStatus(int byte) {
    Answer a;
    a.natByte = byte;
    return a;
}

TEST(ConnectionNat, StatusAnswerMakesTheTcpModesTravelThroughNat) {
    // A byte of 1 in the status answer makes NAT required. Mode 21 is then stored as 22, while
    // mode 30 stays as it is and does not count as NAT data, although NAT is still required.
    Harness h(withAnswers({{Request::Status, {natStatus(1)}}}));
    ASSERT_TRUE(h.openStream(30, false));
    ASSERT_TRUE(h.conn().IsNatRequired());
    h.conn().SetMode(21);
    EXPECT_EQ(h.conn().GetMode(), 22);
    EXPECT_TRUE(h.conn().IsNatData());
    h.conn().SetMode(30);
    EXPECT_FALSE(h.conn().IsNatData());
    // A reset keeps the recorder's request; a Connect to another recorder
    // forgets it.
    h.conn().Disconnect();
    EXPECT_TRUE(h.conn().IsNatRequired());
    // The address is the same, so the changed port alone makes this another recorder. The flag is
    // cleared inside Connect, before the loop runs, so it does not matter whether anything listens
    // there.
    h.conn().Connect("127.0.0.1", static_cast<std::uint16_t>(h.recorder->controlPort() + 1), 30, u"abcd");
    EXPECT_FALSE(h.conn().IsNatRequired());
    h.conn().Disconnect();
}

TEST(ConnectionNat, EightBytePayloadNeverAsksForNat) {
    Answer zero = natStatus(0);
    // With -1 in place of 1 the same steps leave mode 21 unchanged, where the case above got 22.
    Harness h(withAnswers({{Request::Status, {natStatus(-1)}}}));
    ASSERT_TRUE(h.openStream(30, false));
    EXPECT_FALSE(h.conn().IsNatRequired());
    h.conn().SetMode(21);
    EXPECT_EQ(h.conn().GetMode(), 21);
    EXPECT_FALSE(h.conn().IsNatData());
}

// A NAT start is pending; its outcome is posted to the connection's notice
// window.
TEST(ConnectionNat, OpenCarriesThePortAPendingStartCompletesWith) {
    Harness h(withAnswers({{Request::Status, {natStatus(1)}}}), FakeReceiver::Start::Pending);
    ASSERT_EQ(h.connect(20), 0);
    // The receiver is made after the status answer, so live stays null until then.
    ASSERT_TRUE(h.run([&] { return h.receivers->live != nullptr; }));
    EXPECT_TRUE(h.receivers->live->setup().natData);
    // Mode 20 was asked for; the NAT request turns it into 42, both in the receiver's setup and in
    // the open below.
    EXPECT_EQ(h.receivers->live->setup().mode, 42);
    // The start is still pending, so the open has to be held back: it could not name a port yet.
    h.settle();
    EXPECT_EQ(h.logged(Request::StreamOpen).size(), 0u);
    // Posts the port as the outcome. The connection picks it up on the loop and sends the open as
    // the fourth request.
    h.receivers->live->complete(4321);
    ASSERT_TRUE(h.waitRequests(4));
    const auto open = h.logged(Request::StreamOpen).at(0);
    EXPECT_EQ(open.dataPort, 4321);
    EXPECT_EQ(open.mode, 42);
    ASSERT_TRUE(h.run([&] { return h.conn().GetState() == CS_OPEN; }));
}

TEST(ConnectionNat, PendingStartFailingResets) {
    Harness h(withAnswers({{Request::Status, {natStatus(1)}}}), FakeReceiver::Start::Pending);
    ASSERT_EQ(h.connect(21), 0);
    ASSERT_TRUE(h.run([&] { return h.receivers->live != nullptr; }));
    // Port 0 stands for a failed start. The connection deletes the receiver and goes idle without
    // sending an open.
    h.receivers->live->complete(0);
    ASSERT_TRUE(h.waitState(CS_IDLE));
    EXPECT_EQ(h.receivers->live, nullptr);
    EXPECT_EQ(h.logged(Request::StreamOpen).size(), 0u);
}

TEST(ConnectionNat, OutcomeAfterDisconnectChangesNothing) {
    Harness h(withAnswers({{Request::Status, {natStatus(1)}}}), FakeReceiver::Start::Pending);
    ASSERT_EQ(h.connect(21), 0);
    ASSERT_TRUE(h.run([&] { return h.receivers->live != nullptr; }));
    // What the deleted receiver's thread would have posted.
    FakeReceiver* pending = h.receivers->live;
    // The outcome has to be posted before Disconnect, which deletes the receiver and leaves this
    // pointer dangling. The message is then still waiting when its receiver is gone, and settle
    // delivers it.
    pending->complete(4321);
    h.conn().Disconnect();
    h.settle();
    EXPECT_EQ(h.conn().GetState(), CS_IDLE);
    EXPECT_EQ(h.logged(Request::StreamOpen).size(), 0u);
    EXPECT_TRUE(h.traces.contains("Outcome of a receiver no longer present ignored"));
}

// ---- stream control -------------------------------------------------------------------

TEST(StreamControl, PullModeSendsPullCommandsAndSpeeds) {
    // In mode 50 a play goes out as command 4, where mode 30 sends 0. Play speed 1 is sent as 16,
    // while a backward pull is command 5 with its speed 2 unchanged and also sets the pull step
    // flag, which a play leaves clear.
    Harness h;
    ASSERT_TRUE(h.openStream(50));
    EXPECT_EQ(h.logged(Request::StreamControl).at(0).command, 4);
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 1);
    EXPECT_FALSE(h.conn().IsPullStep());
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PULL_BACKWARD, 2);
    EXPECT_TRUE(h.conn().IsPullStep());
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    ASSERT_TRUE(h.waitRequests(6));
    // Index 0 is the play sent by openStream; the two controls of this case follow it.
    const auto controls = h.logged(Request::StreamControl);
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[1].command, 4);
    EXPECT_EQ(controls[1].speed, 16);
    EXPECT_EQ(controls[2].command, 5);
    EXPECT_EQ(controls[2].speed, 2);
    EXPECT_EQ(controls[2].bytes.size(), 20u);
    EXPECT_EQ(controls[2].streamId, 1);
}

TEST(StreamControl, PauseDuringPlaySentGoesOutAfterTheAnswer) {
    Harness h(withAnswers({{Request::StreamControl, {delayed(300), status(1)}}}));
    // Opened without playing, because the first play is the one whose answer is delayed.
    ASSERT_TRUE(h.openStream(30, false));
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 0);
    ASSERT_EQ(h.conn().GetState(), CS_PLAY_SENT);
    // CS_PLAY_SENT has no transition for a control, so nothing is sent yet. The pause is kept as
    // the latest play mode, and the play's answer makes the connection send it.
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PAUSE, -1);
    EXPECT_TRUE(h.traces.contains("No valid state found , curstate:10 evt:1011"));
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamControl).size() == 2; }));
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    const auto controls = h.logged(Request::StreamControl);
    EXPECT_EQ(controls[0].command, 0);
    EXPECT_EQ(controls[1].command, 3);
    EXPECT_TRUE(h.traces.contains("Sending latest play mode"));
}

TEST(StreamControl, TwoSwitchesToOneNumberLeaveOneWithTheSecondMode) {
    // A switch from CS_PLAYING sends a stop first. Its delayed answer keeps the switch in the
    // queue while the second one is made.
    Harness h(withAnswers({{Request::Stop, {delayed(300)}}}));
    ASSERT_TRUE(h.openStream());
    ASSERT_EQ(h.conn().SwitchStream(3, 30), 0);
    ASSERT_EQ(h.conn().SwitchStream(3, 11), 0);
    // The second switch names a number already queued, so it changes that entry's mode from 30 to
    // 11 instead of adding another. One stop and one switch go out.
    ASSERT_EQ(h.conn().GetRequests().size(), 1u);
    EXPECT_EQ(h.conn().GetRequests().front().mode, 11);
    ASSERT_TRUE(h.run([&] { return h.host->count("FireStreamSwitched") == 1; }));
    const auto switches = h.logged(Request::StreamSwitch);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].streamNumber, 3);
    EXPECT_EQ(switches[0].mode, 11);
    EXPECT_EQ(h.logged(Request::Stop).size(), 1u);
    EXPECT_EQ(h.conn().GetState(), CS_STOPPED);
    // The receiver is told the new mode as well, and that is the last call made on it.
    EXPECT_EQ(h.receivers->calls.back(), "SetMode(11)");
    // Switching to the stream in force is refused.
    EXPECT_EQ(h.conn().SwitchStream(3, 11), -1);
}

TEST(StreamControl, SwitchDropsAQueuedPause) {
    Harness h(withAnswers({{Request::StreamControl, {status(1), delayed(300)}}}));
    ASSERT_TRUE(h.openStream());
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 2);
    h.conn().QueueThrottleRequest(WM_PAUSE);
    ASSERT_EQ(h.conn().GetRequests().size(), 1u);
    // The play's delayed answer still holds the pause in the queue. The switch takes its place, so
    // the size stays 1 and the code has to be checked too.
    ASSERT_EQ(h.conn().SwitchStream(4, 11), 0);
    ASSERT_EQ(h.conn().GetRequests().size(), 1u);
    EXPECT_EQ(h.conn().GetRequests().front().code, RQ_SWITCH);
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamSwitch).size() == 1; }));
    h.settle();
    // Command 3 is the pause; it must not turn up after the switch either.
    for (const auto& c : h.logged(Request::StreamControl)) EXPECT_NE(c.command, 3);
}

TEST(StreamControl, RepeatedThrottleQueuesNothingUntilAControl) {
    Harness h;
    ASSERT_TRUE(h.openStream());
    // The controls logged here are the opening play, this pause (3), a play, the pause again (3)
    // and the resume (6), hence the counts 2, 4 and 5.
    h.conn().QueueThrottleRequest(WM_PAUSE);
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamControl).size() == 2; }));
    // The last throttle request is remembered, so a repeat returns 0 and queues nothing. Any
    // control clears the memory, and that is why the play below lets the same pause through.
    EXPECT_EQ(h.conn().QueueThrottleRequest(WM_PAUSE), 0);
    EXPECT_TRUE(h.conn().GetRequests().empty());
    h.settle();
    EXPECT_EQ(h.logged(Request::StreamControl).size(), 2u);
    EXPECT_EQ(h.logged(Request::StreamControl)[1].command, 3);
    // After any control the same request goes out again.
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 0);
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    h.conn().QueueThrottleRequest(WM_PAUSE);
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamControl).size() == 4; }));
    EXPECT_EQ(h.logged(Request::StreamControl)[3].command, 3);
    // Resuming sends 6.
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    h.conn().QueueThrottleRequest(WM_UNPAUSE);
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamControl).size() == 5; }));
    EXPECT_EQ(h.logged(Request::StreamControl)[4].command, 6);
}

class NoThrottle : public ::testing::TestWithParam<int> {};

// Modes 51 and 53 accept the request with 0 but drop it, so the opening play remains the single
// control.
TEST_P(NoThrottle, PlaybackPullModesIgnoreThrottling) {
    Harness h;
    ASSERT_TRUE(h.openStream(GetParam()));
    EXPECT_EQ(h.conn().QueueThrottleRequest(WM_PAUSE), 0);
    EXPECT_TRUE(h.conn().GetRequests().empty());
    h.settle();
    EXPECT_EQ(h.logged(Request::StreamControl).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(StreamControl, NoThrottle, ::testing::Values(51, 53));

TEST(StreamControl, StopEmptiesTheQueueFirst) {
    // The second play's delayed answer keeps the connection in CS_PLAY_SENT while the pause is
    // queued and the stop is called.
    Harness h(withAnswers({{Request::StreamControl, {status(1), delayed(300)}}}));
    ASSERT_TRUE(h.openStream());
    h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 2);
    h.conn().QueueThrottleRequest(WM_PAUSE);
    ASSERT_EQ(h.conn().GetRequests().size(), 1u);
    h.conn().ControlStream(EV_STOP, ctlproto::SC_STOP, -1);
    EXPECT_TRUE(h.conn().GetRequests().empty());
    EXPECT_TRUE(h.traces.contains("clearing request list before sending stop/pause"));
    // The stop waited for the play's answer and went out as the latest play
    // mode; the pause never did.
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamControl).size() == 3; }));
    h.settle();
    const auto controls = h.logged(Request::StreamControl);
    ASSERT_EQ(controls.size(), 3u);
    // This stop travels as stream control command 2, because it was sent on the play's answer. Its
    // own answer brings the connection back to CS_PLAYING, not to CS_STOPPED.
    EXPECT_EQ(controls[2].command, 2);
    EXPECT_TRUE(h.traces.contains("Stop command within play"));
    // From a resting state a stop is the 16-byte stop packet.
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    // CS_PLAYING has a transition for a stop, so it is sent at once, as a request of the Stop
    // kind, and its answer leads to CS_STOPPED.
    h.conn().ControlStream(EV_STOP, ctlproto::SC_STOP, -1);
    ASSERT_TRUE(h.run([&] { return h.logged(Request::Stop).size() == 1; }));
    const auto stop = h.logged(Request::Stop).at(0);
    EXPECT_EQ(stop.bytes.size(), 16u);
    EXPECT_EQ(stop.bytes[10], 2);
    ASSERT_TRUE(h.waitState(CS_STOPPED));
}

struct FromTimeCase {
    int mode;
    // The play command expected for the mode: 4 for mode 51 and 0 for mode 11.
    int command;
};

class FromTime : public ::testing::TestWithParam<FromTimeCase> {};

TEST_P(FromTime, SendsTheStartTimeOnce) {
    Harness h;
    ASSERT_TRUE(h.openStream(GetParam().mode));
    // The four bytes differ, so a swapped byte order would show in the logged start time.
    ASSERT_EQ(h.conn().PlayFromTime(0x12345678u), 0);
    ASSERT_TRUE(h.waitState(CS_PLAYING));
    ASSERT_TRUE(h.run([&] { return h.logged(Request::StreamControl).size() == 2; }));
    const auto play = h.logged(Request::StreamControl)[1];
    EXPECT_EQ(play.command, GetParam().command);
    EXPECT_EQ(play.startTime, 0x12345678u);
    // Cleared once sent, so a later play does not jump back to the same time.
    EXPECT_EQ(h.conn().GetStartTime(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StreamControl, FromTime, ::testing::Values(FromTimeCase{51, 4}, FromTimeCase{11, 0}));

// ---- transitions ---------------------------------------------------------------------

TEST(Transitions, EveryStateAndEventPair) {
    stream_test::TraceCapture traces;
    StreamTestHost host;
    Connection& c = host.conn();
    // With no-op set the events change the state but send nothing, so this case needs no double
    // and no socket.
    c.SetNoOp(true);
    // The stored play mode equal to the last one sent: the resting states
    // stay where they are.
    c.ControlStream(EV_CONTROL, ctlproto::SC_PLAY, 0);
    // These 12 states and the 14 events below make 168 pairs; 22 of them have a row and the other
    // 146 must leave the state alone. A new state or event has to be added here to be covered.
    const int states[] = {CS_IDLE,           CS_SOCKET_CONNECTING, CS_CONNECT_SENT, CS_STATUS_REQUESTED,
                          CS_PORT_REQUESTED, CS_OPEN_SENT,         CS_OPEN,         CS_PLAY_SENT,
                          CS_PLAYING,        CS_STOP_SENT,         CS_STOPPED,      CS_PROCESSING_QUEUE};
    const int events[] = {EV_CONNECT,
                          EV_SOCKET_CONNECTED,
                          EV_CONNECT_ACCEPTED,
                          EV_STATUS_ANSWER,
                          EV_PORT_KNOWN,
                          EV_STREAM_OPENED,
                          EV_STOP,
                          EV_CONTROL,
                          EV_CONTROL_ANSWER,
                          EV_PLAY_FROM_TIME,
                          EV_QUEUE,
                          EV_SWITCH_OK,
                          EV_SWITCH_FAILED,
                          EV_PULL};
    // The 22 rows, as the recorder's protocol gives them.
    const std::vector<Transition> rows = {
        {CS_IDLE, CS_SOCKET_CONNECTING, EV_CONNECT},
        {CS_SOCKET_CONNECTING, CS_CONNECT_SENT, EV_SOCKET_CONNECTED},
        {CS_CONNECT_SENT, CS_STATUS_REQUESTED, EV_CONNECT_ACCEPTED},
        {CS_STATUS_REQUESTED, CS_PORT_REQUESTED, EV_STATUS_ANSWER},
        {CS_PORT_REQUESTED, CS_OPEN_SENT, EV_PORT_KNOWN},
        {CS_OPEN_SENT, CS_OPEN, EV_STREAM_OPENED},
        {CS_OPEN, CS_PLAY_SENT, EV_CONTROL},
        {CS_PLAY_SENT, CS_PLAYING, EV_CONTROL_ANSWER},
        {CS_PLAYING, CS_STOP_SENT, EV_STOP},
        {CS_STOP_SENT, CS_STOPPED, EV_CONTROL_ANSWER},
        {CS_STOPPED, CS_PLAY_SENT, EV_CONTROL},
        {CS_PLAYING, CS_PLAY_SENT, EV_PLAY_FROM_TIME},
        {CS_STOPPED, CS_PLAY_SENT, EV_PLAY_FROM_TIME},
        {CS_PLAYING, CS_PLAY_SENT, EV_CONTROL},
        {CS_PLAYING, CS_PROCESSING_QUEUE, EV_QUEUE},
        {CS_PROCESSING_QUEUE, CS_STOPPED, EV_SWITCH_OK},
        {CS_PROCESSING_QUEUE, CS_PLAYING, EV_CONTROL_ANSWER},
        {CS_PROCESSING_QUEUE, CS_STOPPED, EV_SWITCH_FAILED},
        {CS_STOPPED, CS_PROCESSING_QUEUE, EV_QUEUE},
        {CS_OPEN, CS_PLAY_SENT, EV_PULL},
        {CS_PLAYING, CS_PLAY_SENT, EV_PULL},
        {CS_STOPPED, CS_PLAY_SENT, EV_PULL},
    };
    // Counts the pairs that found a row. A row whose state or event is absent from the arrays, or
    // two rows with the same start and event, would leave it below 22.
    int withRow = 0;
    for (int s : states)
        for (int e : events) {
            SCOPED_TRACE(std::to_string(s) + "," + std::to_string(e));
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&](const Transition& t) { return t.from == s && t.event == e; });
            // Cleared for each pair, so the trace looked for below can come from this event alone.
            traces.clear();
            // Sets the start state directly; many states could not be reached from the previous
            // pair by events.
            c.ForceState(s);
            // ProcessEvent returns 0 whether or not a row exists, so the result does not tell the
            // two apart; the state and the trace do.
            EXPECT_EQ(c.ProcessEvent(e), 0);
            const bool traced =
                traces.contains("No valid state found , curstate:" + std::to_string(s) + " evt:" + std::to_string(e));
            if (row == rows.end()) {
                EXPECT_EQ(c.GetState(), s);
                EXPECT_TRUE(traced);
            } else {
                ++withRow;
                EXPECT_EQ(c.GetState(), row->to);
                EXPECT_FALSE(traced);
            }
        }
    EXPECT_EQ(withRow, 22);
    // The queue events in the loop must not have left a request behind.
    EXPECT_TRUE(c.GetRequests().empty());
}

// ---- the answer timer ------------------------------------------------------------------

TEST(AnswerTimer, FiresAfterFiveSecondsAndLeavesTheState) {
    zt_platform::ManualMessageClock clock(1000);
    // Installed before the harness so that its timers run on this clock. The inner block destroys
    // the harness before the clock is taken away again.
    zt_platform::setMessageClock(&clock);
    {
        Answer lost;
        // The double logs the status request but does not answer it, so its timer is left to run
        // out.
        lost.drop = true;
        Harness h(withAnswers({{Request::Status, {lost}}}));
        ASSERT_EQ(h.connect(), 0);
        ASSERT_TRUE(h.waitRequests(2));
        ASSERT_TRUE(h.waitState(CS_STATUS_REQUESTED));
        // The connect answer killed the connect's timer; the status request
        // armed it again.
        EXPECT_TRUE(h.traces.contains("Killing timeout timer:100"));
        // The clock stands still until here, so the timer was armed at 1000 and is due at 6000.
        // 4999 brings the clock to 5999, one short; the next step of 1 reaches it exactly.
        clock.advance(4999);
        h.settle(50);
        EXPECT_EQ(h.host->count("Timer(100)"), 0u);
        clock.advance(1);
        ASSERT_TRUE(h.run([&] { return h.host->count("Timer(100)") == 1; }));
        EXPECT_TRUE(h.traces.contains("TIMEOUT TIMER FIRED"));
        // The timeout is reported and changes nothing else: the connection goes on waiting for the
        // status answer.
        EXPECT_EQ(h.conn().GetState(), CS_STATUS_REQUESTED);
        // It fired once: KillTimeoutTimer stopped it.
        clock.advance(20000);
        h.settle(50);
        EXPECT_EQ(h.host->count("Timer(100)"), 1u);
    }
    zt_platform::setMessageClock(nullptr);
}

TEST(AnswerTimer, EveryCompleteAnswerKillsIt) {
    zt_platform::ManualMessageClock clock(1000);
    zt_platform::setMessageClock(&clock);
    {
        Harness h;
        ASSERT_TRUE(h.openStream());
        // Twelve times the five-second limit; a timer left armed by any request of the start or
        // the play would fire now.
        clock.advance(60000);
        h.settle(50);
        EXPECT_EQ(h.host->count("Timer(100)"), 0u);
    }
    zt_platform::setMessageClock(nullptr);
}

// ---- no-op mode ---------------------------------------------------------------------------

TEST(NoOp, SendsNothingAndStoresTheValues) {
    Harness h;
    // Set before the connect, so the double, although running, must end with an empty request log.
    h.conn().SetNoOp(true);
    EXPECT_EQ(h.connect(), 0);
    EXPECT_EQ(h.conn().GetState(), CS_IDLE);
    EXPECT_EQ(h.conn().ControlStream(EV_CONTROL, ctlproto::SC_PAUSE, 3), 0);
    EXPECT_EQ(h.conn().GetCommand(), ctlproto::SC_PAUSE);
    EXPECT_EQ(h.conn().GetSpeed(), 3);
    EXPECT_EQ(h.conn().QueueThrottleRequest(WM_PAUSE), 0);
    // The throttle value is stored even though nothing is queued. After the switch and the play
    // from a time it is back to 0.
    EXPECT_EQ(h.conn().GetLastThrottle(), WM_PAUSE);
    EXPECT_TRUE(h.conn().GetRequests().empty());
    EXPECT_EQ(h.conn().SwitchStream(2, 11), 0);
    EXPECT_EQ(h.conn().PlayFromTime(5), 0);
    EXPECT_EQ(h.conn().GetLastThrottle(), 0);
    h.settle();
    EXPECT_TRUE(h.recorder->requests().empty());
    EXPECT_TRUE(h.traces.contains("NOOP set, EXIT ControlStream"));
}

// ---- recording -------------------------------------------------------------------------------

TEST(Recording, ReopeningClosesFirstAndStoppingDeletes) {
    Harness h;
    // Recording needs a receiver, and this makes one without any connect.
    ASSERT_EQ(h.conn().StartReceive(0), kFakePort);
    h.conn().StartRecording("first.qvx", nullptr);
    // The log shows Close and Open but no Deleted in between: the same record is closed and opened
    // again. StopRecording is what deletes it.
    h.conn().StartRecording("second.qvx", nullptr);
    EXPECT_EQ(*h.recordLog, (std::vector<std::string>{"Open(first.qvx)", "Close", "Open(second.qvx)"}));
    EXPECT_TRUE(h.receivers->live->HasRecord());
    h.conn().StopRecording();
    EXPECT_EQ(*h.recordLog,
              (std::vector<std::string>{"Open(first.qvx)", "Close", "Open(second.qvx)", "Close", "Deleted"}));
    EXPECT_FALSE(h.receivers->live->HasRecord());
}

TEST(Recording, WithoutARecorderNothingHappens) {
    stream_test::TraceCapture traces;
    auto log = std::make_shared<FakeReceiverLog>();
    // No record factory is passed, which is why this case builds its own host instead of using the
    // harness.
    StreamTestHost host(stream_test::fakeReceivers(log, FakeReceiver::Start::Port));
    host.conn().SetTraceLevel(4, 1);
    host.conn().StartRecording("none.qvx", nullptr);  // no receiver
    ASSERT_EQ(host.conn().StartReceive(0), kFakePort);
    // Repeated now that a receiver exists, to show that the missing factory alone is enough to
    // keep a record from being attached.
    host.conn().StartRecording("none.qvx", nullptr);
    EXPECT_FALSE(log->live->HasRecord());
    EXPECT_TRUE(traces.contains("StartRecording: no stream recorder in this build"));
}

// ---- the receiver factory ----------------------------------------------------------------------

TEST(ReceiverFactory, OpenNamesTheReceiversPortAndDataArrivesThere) {
    Config c;
    recorder_double::Source raw;
    // Each payload is 100 bytes of its own index, so a lost or reordered packet shows in the first
    // payload byte.
    for (int i = 0; i < 5; ++i) raw.raw.push_back(zt_media::rtpPacket(0, 1, 2, zt_media::Bytes(100, i)));
    c.data.sources.push_back(raw);
    // This receiver binds a real socket, so its port is whatever boundPort says and not kFakePort.
    Harness h(c, FakeReceiver::Start::RealSocket);
    ASSERT_TRUE(h.openStream());
    const std::uint16_t port = h.receivers->live->boundPort();
    EXPECT_EQ(h.logged(Request::StreamOpen).at(0).dataPort, port);
    EXPECT_EQ(h.conn().GetVideoPort(), port);
    for (int i = 0; i < 5; ++i) {
        const auto datagram = h.receivers->live->receive(5000);
        // 26 bytes precede the 100-byte payload, which makes 126 in all and puts the first payload
        // byte at index 26; for packet 3 it must be 3.
        ASSERT_EQ(datagram.size(), 26u + 100u);
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[15], 2);
        EXPECT_EQ(datagram[26], i);
    }
}

TEST(ReceiverFactory, AReceiverThatCannotStartResets) {
    Harness h({}, FakeReceiver::Start::Fail);
    ASSERT_EQ(h.connect(), 0);
    // Shows that the connection did try a receiver, so the idle state below follows from its
    // failed start and not from an earlier step.
    ASSERT_TRUE(h.run([&] { return h.receivers->made == 1; }));
    ASSERT_TRUE(h.waitState(CS_IDLE));
    EXPECT_EQ(h.receivers->live, nullptr);
    EXPECT_EQ(h.logged(Request::StreamOpen).size(), 0u);
}

TEST(ReceiverFactory, ANewStartDeletesTheOldReceiverFirst) {
    Harness h;
    ASSERT_EQ(h.conn().StartReceive(0), kFakePort);
    ASSERT_EQ(h.conn().StartReceive(0), kFakePort);
    EXPECT_EQ(h.receivers->made, 2);
    const auto& calls = h.receivers->calls;
    // The search starts at the second entry, because the first is the Made of the first receiver
    // and would match itself. Deleted must then lie before the Made found here.
    const auto second = std::find(calls.begin() + 1, calls.end(), "Made(30,direct)");
    ASSERT_NE(second, calls.end());
    EXPECT_NE(std::find(calls.begin(), second, "Deleted"), second);
    // A multicast start returns the port it was given, not the fake's 7100. It makes a third
    // receiver and leaves the stream mode at 30.
    EXPECT_EQ(h.conn().StartMulticastReceive("239.1.2.3", 5000, "127.0.0.1", "127.0.0.1", 0), 5000);
    EXPECT_EQ(h.receivers->made, 3);
    EXPECT_EQ(h.conn().GetStreamMode(), 30);
}

}  // namespace
