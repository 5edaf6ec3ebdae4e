// The data receiver: the data channel of one opened stream. It opens the
// socket the mode needs (UDP, multicast, reverse TCP, the outbound NAT
// connection), runs one read thread that checks sequence numbers, parses
// every packet through the classifier and hands chunk headers, end-of-chunk
// marks and text to the StreamHost and chunk data and complete I-frames to
// its translator under the stream lock, assembles I-frames that come in
// pieces, delivers them at once or through the I-frame queue, and tees the
// raw packets into an attached recording.
//
// Threads. The operations of IDataReceiver run on the connection's thread;
// everything else runs on the read thread, which blocks in its socket call
// and ends when Stop closes the sockets (closesocket wakes a blocked call)
// and sets its stop event. The destructor waits for its real end.
//
// Senders: only the recorder's datagrams are taken (the connection's
// recorder address, resolved on the read thread when it is a name; for
// multicast the recorder address given to the multicast start). A multicast
// receiver started without a recorder address cannot tell, and takes every
// datagram of its group. Reverse TCP accepts only the recorder's connection.
//
// Multicast on Linux: a socket bound to the interface's unicast address
// gets no group datagrams; the socket binds the group's own address at the
// group's port, so it takes only that group's datagrams, and joins the
// group on the interface given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "DataPacket.h"
#include "DataReceiver.h"
#include "MonotonicClock.h"
#include "TcpReassembler.h"
#include "platform/winsock.h"

class IFrameQueue;
namespace kt {
class OrvHeader;
}

class CNetworkStream : public IDataReceiver {
public:
    static constexpr std::size_t kReceiveBufferBytes = 0x20000;
    // Datagrams taken per receive call.
    static constexpr int kBatch = 32;
    static constexpr DWORD kNatConnectMs = 5000;
    static constexpr DWORD kNatAnswerMs = 500;

    explicit CNetworkStream(const DataReceiverSetup& setup);
    // Stops the I-frame queue and the read thread and waits for their end;
    // a record still attached is closed and deleted.
    ~CNetworkStream() override;
    CNetworkStream(const CNetworkStream&) = delete;
    CNetworkStream& operator=(const CNetworkStream&) = delete;

    // IDataReceiver
    void SetStartNotice(HWND window, UINT message, WPARAM token) override;
    int StartReceive(std::uint16_t port) override;
    int StartMulticastReceive(const std::string& group, std::uint16_t port, const std::string& interfaceAddress,
                              const std::string& recorder, std::uint16_t helloPort) override;
    void SetMode(int mode) override;
    int GetMode() const override { return mode_; }
    void Stop() override;
    void CloseSocket() override;
    void SendUDPHello() override;
    HRESULT StartIFrameMode() override;
    HRESULT StopIFrameMode() override;
    HRESULT PauseIFrameMode() override;
    HRESULT UnpauseIFrameMode() override;
    void SetTrace(int level, int id) override;
    void SetNatPort(std::uint16_t port) override { natPort_ = port; }
    std::uint16_t GetNatDataPort() const override { return natDataPort_; }
    bool IsPull() const override { return pull_; }
    std::unique_ptr<IStreamRecord> AttachRecord(std::unique_ptr<IStreamRecord> record) override;
    std::unique_ptr<IStreamRecord> DetachRecord() override;
    bool HasRecord() const override;
    std::int32_t TakeByteCount() override { return totalBytes_.exchange(0); }

    // How long playback pull waits before asking for the next I-frame:
    // twelve frame periods of the header's stream at speed 0, else none.
    static DWORD PullPacingMs(const kt::OrvHeader& header, int speed);

    bool IsStream() const { return stream_; }
    bool IsMulticast() const { return multicast_; }
    // The I-frame queue's clock (tests; before StartIFrameMode).
    void SetClock(kt::MonotonicClock* clock) { clock_ = clock; }
    IFrameQueue* GetIFrameQueue() const { return iframeQueue_.get(); }
    // The reassembly buffer's size (tests: it stays within its bound).
    std::size_t ReassemblyCapacity() const { return reassembler_.capacity(); }

    // The trace line format: "ID:<id> <text>".
    void Trace(int level, const std::string& text) const;

private:
    class ReadThread : public kt::Thread {
    public:
        explicit ReadThread(CNetworkStream* s) : stream(s) {}
        ~ReadThread() override { joinUntilEnded(); }

    protected:
        void run() override { stream->ReadThreadProc(); }

    private:
        CNetworkStream* stream;
    };

    // Sets up the socket; the bound port, or 0 after closing what it opened.
    std::uint16_t CreateDataSocket();
    bool StartThread();
    void ReadThreadProc();
    // The NAT connection, on the read thread: the port for the stream open,
    // or 0.
    std::uint16_t SetUpNatConnection();
    bool ResolveRecorder();
    bool AcceptRecorder();
    void PostStartOutcome(std::uint16_t port);
    // 1 to go on reading, 0 to end the thread.
    int ProcessUDPPackets();
    void ProcessDatagram(const std::uint8_t* bytes, std::size_t length);
    int ReceiveTCP();
    void ProcessTCPStream(const std::uint8_t* packet, std::size_t length);
    void CheckSequence(std::uint32_t number, const char* name);
    void ResetIFrame();
    void IFrameHeader(const std::uint8_t* header);
    void IFrameData(const std::uint8_t* data, std::size_t length);
    void LivePullHeader(const std::uint8_t* header);
    void LivePullData(const std::uint8_t* data, std::size_t length);
    void DeliverIFrame(const std::uint8_t* header, const std::uint8_t* data, std::size_t length);
    void ProcessChunkData(const std::uint8_t* data, std::size_t length);
    // A whole text block into a byte array for the host; false when the
    // array cannot be made.
    bool TakeText(const std::uint8_t* block, std::size_t size, kt::eStreamType type, const char* noArray);
    void ClearAssembly();
    bool Stopping() const { return stopping_.load(); }
    // Waits on the stop event; true when it came.
    bool WaitStop(DWORD milliseconds) { return stopEvent_.wait(milliseconds); }

    enum class Tee { Datagram, Playback, Tcp };
    void Record(Tee tee, const std::uint8_t* bytes, std::size_t length, int subKind = 0);

    StreamHost* host_;
    Connection* connection_;
    std::atomic<int> mode_;
    bool stream_;
    bool nat_;
    bool pull_;
    bool multicast_;
    std::string recorderText_;
    std::string localAddress_;
    std::uint32_t recorderAddress_ = 0;  // network order, 0 unknown
    bool checkSender_ = false;

    // Closed from the connection's thread while the read thread blocks in
    // them: closesocket wakes the blocked call.
    std::atomic<winsock::SOCKET> sockData_{winsock::INVALID_SOCKET};
    std::atomic<winsock::SOCKET> sockAccepted_{winsock::INVALID_SOCKET};
    std::atomic<winsock::SOCKET> sockNat_{winsock::INVALID_SOCKET};
    std::atomic<winsock::SOCKET> sockHello_{winsock::INVALID_SOCKET};

    std::atomic<std::int32_t> totalBytes_{0};
    std::uint16_t natPort_ = kDefaultNatPort;
    std::atomic<std::uint16_t> natDataPort_{0};
    std::uint16_t localPort_ = 0;

    std::string group_;
    std::uint16_t groupPort_ = 0;
    std::string interface_;
    std::string helloRecorder_;
    std::uint16_t helloPort_ = 0;
    UINT_PTR helloTimer_ = 0;

    HWND noticeWindow_ = nullptr;
    UINT noticeMessage_ = 0;
    WPARAM noticeToken_ = 0;

    kt::Flag stopEvent_{true, false};
    kt::Flag startEvent_{true, false};
    kt::Flag switchEvent_{false, false};
    std::atomic<bool> stopping_{false};
    std::unique_ptr<ReadThread> thread_;

    // The read thread's own.
    std::uint32_t packetCounter_ = 0;
    bool inIFrame_ = false;
    std::size_t iframeExpected_ = 0;
    std::vector<std::uint8_t> iframeHeader_;
    std::vector<std::uint8_t> iframeData_;
    std::size_t pullExpected_ = 0;
    std::vector<std::uint8_t> pullHeader_;
    std::vector<std::uint8_t> pullData_;
    std::size_t chunkBytes_ = 0;
    kt::TcpReassembler reassembler_;
    int reassemblerTraceLevel_ = -1;
    std::vector<std::uint8_t> receiveBuffer_;
    std::vector<std::vector<char>> datagrams_;

    mutable kt::Mutex recordLock_;
    std::unique_ptr<IStreamRecord> record_;

    kt::Mutex queueLock_;
    std::unique_ptr<IFrameQueue> iframeQueue_;
    kt::MonotonicClock* clock_ = nullptr;

    std::atomic<int> traceLevel_{4};
    std::atomic<int> traceId_{0};
};
