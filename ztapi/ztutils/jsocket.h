// The byte-stream family: the input and output interfaces every stream of
// the library offers (JISocket, JOSocket), the socket base over a Winsock
// handle (JSocket) with its select sets, time-outs and QoS block, socket
// addresses (JSockAddr), the datagram and stream sockets, and the file
// stream (JFileSocket, JDirectIOSocket) with its static file, directory,
// roll-back and path operations.
//
// Errors are thrown as heap pointers: JSysError for failed system calls
// (socket codes marked with kJErrorSocket), JTimeoutError for expired
// waits. Time-outs are milliseconds, negative for none. No lock guards a
// stream: one thread reads while another writes, nothing more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "jerror.h"
#include "jtime.h"
#include "itraceableobject.h"
#include "jtraceableobject.h"
#include "platform/win_files.h"
#include "platform/winsock.h"

using winsock::INVALID_SOCKET;
using winsock::SOCKET;

// One scatter/gather buffer.
struct JIOVec {
    void* buffer;
    std::uint32_t length;
};

// A cursor over up to 512 buffers, consumed across partial writes. More
// than 512 buffers give an empty array (not one cut at 512).
class JIOVecArray {
public:
    static constexpr unsigned kMaxBuffers = 512;

    JIOVecArray(const JIOVec* buffers, unsigned count);

    const JIOVec* current() const { return &m_aVecs[m_uCurrent]; }
    unsigned count() const { return m_uEnd - m_uCurrent; }
    unsigned remaining() const { return m_uRemaining; }
    // Marks n bytes consumed; a buffer consumed exactly stays current with
    // length 0.
    void advance(unsigned n);

private:
    JIOVec m_aVecs[kMaxBuffers];
    unsigned m_uEnd = 0;
    unsigned m_uCurrent = 0;
    unsigned m_uRemaining = 0;
};

// The callback of the notifying writes.
class JWriteNotifier {
public:
    virtual ~JWriteNotifier() = default;
    virtual void notifyReserved() {}  // no stream calls it
    virtual void notifyWritten(int count) = 0;
    virtual void notifyFailed() = 0;
};

// The input side of every stream. The order of the operations is fixed.
class JISocket : public zt_utils::ITraceableObject {
public:
    ~JISocket() override = default;
    virtual int setReadTimeout(int ms) = 0;
    virtual int getReadTimeout() = 0;
    // Stores a zero duration in every stream of the library.
    virtual void reservedTimeQuery(JTime* value) = 0;
    virtual int getMaxMessageSize() = 0;
    virtual const char* getTypeName() = 0;
    // At most size bytes; 0 at the end of the stream.
    virtual int read(void* buffer, int size) = 0;
    virtual int readv(const JIOVec* buffers, int count) = 0;
    // read, with a JError caught and deleted: -1.
    virtual int tryRead(void* buffer, int size) = 0;
    virtual int skip(int n) = 0;
    virtual int rewind() = 0;
    virtual void close() = 0;
    virtual void shutdownRead() = 0;
    virtual bool isEndOfStream() = 0;
    // Does nothing in every stream of the library.
    virtual void reservedNotify() = 0;
    virtual void getCounters(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) = 0;
    // Required alignment of buffers, offsets and lengths; 0 for none.
    virtual unsigned getAlignment() = 0;
};

// The output side of every stream. The order of the operations is fixed.
class JOSocket : public zt_utils::ITraceableObject {
public:
    ~JOSocket() override = default;
    virtual void setWriteTimeout(int ms) = 0;
    virtual int getWriteTimeout() = 0;
    // Stores a zero duration in every stream of the library.
    virtual void reservedTimeQuery(JTime* value) = 0;
    virtual int getMaxMessageSize() = 0;
    virtual const char* getTypeName() = 0;
    virtual int reservedQuery() = 0;
    virtual void writeNotify(const void* buffer, int size, JWriteNotifier* notifier) = 0;
    virtual int write(const void* buffer, int size) = 0;
    virtual void writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) = 0;
    virtual int writev(const JIOVec* buffers, int count) = 0;
    virtual int tryWrite(const void* buffer, int size) = 0;
    virtual void flush() = 0;
    virtual int rewind() = 0;
    virtual void shutdownWrite() = 0;
    virtual void reservedSet(unsigned value) = 0;
    virtual void reservedNotify() = 0;
    virtual void getCounters(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) = 0;
    virtual unsigned getAlignment() = 0;
};

class JSocket;

// A Winsock fd_set: a count and room for 64 handles.
class JSocketSet {
public:
    JSocketSet() { m_oSet.fd_count = 0; }
    ~JSocketSet() {}

    // Appends the handle when absent and fewer than 64 are held.
    void add(const JSocket& socket);
    void add(const JSocket* socket);
    // Removes the handle; answers the new (or unchanged) count.
    unsigned remove(const JSocket& socket);
    unsigned remove(const JSocket* socket);
    // Whether the last select left the handle in the set.
    bool isSet(const JSocket& socket) const;
    unsigned getCount() const { return m_oSet.fd_count; }

    winsock::WS_FD_SET* raw() { return &m_oSet; }

    // Stands for "no set" in JSocket::select; never modified.
    static JSocketSet empty;

private:
    void addHandle(SOCKET h);
    unsigned removeHandle(SOCKET h);
    winsock::WS_FD_SET m_oSet;
};

// A datagram larger than the buffers given to a scatter read.
class JBufferSizeError : public JError {
public:
    JBufferSizeError(const char* file, int line, unsigned code) : JError(file, line), m_uCode(code) {}
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override { copyMessage("Buffer size too small!", buffer, size); }
    unsigned getCode() const { return m_uCode; }

private:
    unsigned m_uCode;
};

// The owned copy of a system socket address of any family; families 2
// (IPv4) and 22 (ATM) have text forms.
class JSockAddr {
public:
    JSockAddr() = default;
    JSockAddr(const JSockAddr& other);
    JSockAddr(const void* bytes, int length);
    virtual ~JSockAddr();
    JSockAddr& operator=(const JSockAddr& other);
    bool operator==(const JSockAddr& other) const;

    // Empty text first (size > 0); then the host name by family.
    virtual void getHostName(char* buffer, int size);
    // At most 255 characters.
    virtual void toString(std::string& out);
    virtual void toString(char* buffer, int size);

    int getFamily() const;
    const winsock::SOCKADDR* getSockAddr() const { return reinterpret_cast<const winsock::SOCKADDR*>(m_pAddr); }
    int getLength() const { return m_iLength; }

    // A new JInetAddr or JRTSPAddr for "udp://", "tcp://", "ipmq://" and
    // "rtsp://" texts, null for "svc://"; JTextError for anything malformed.
    static JSockAddr* fromUrl(const char* url);

protected:
    // Replaces the block by a copy of length bytes (zeros when bytes is null).
    void assign(const void* bytes, int length);
    unsigned char* m_pAddr = nullptr;
    int m_iLength = 0;
};

// The flow specs and provider buffer of a QoS request (Winsock QOS).
struct JFlowSpec {
    std::uint32_t tokenRate, tokenBucketSize, peakBandwidth, latency, delayVariation, serviceType, maxSduSize,
        minimumPolicedSize;
};
struct JQoS {
    JFlowSpec sending;
    JFlowSpec receiving;
    std::uint32_t providerLength;
    char* providerBuffer;
};

class JSocket : public JTraceableObject, public JISocket, public JOSocket {
public:
    JSocket(unsigned* traceFlags, const std::string& name);
    JSocket(SOCKET handle, unsigned* traceFlags, const std::string& name);
    ~JSocket() override;

    // The trace interface of all three bases is the JTraceableObject part's:
    // the same name, mask and traces whichever interface the caller holds.
    const std::string& getName() const override { return JTraceableObject::getName(); }
    unsigned* getTraceMask() const override { return JTraceableObject::getTraceMask(); }
    bool isTraceEnabled(unsigned mask) const override { return JTraceableObject::isTraceEnabled(mask); }
    void trace(const char* format, ...) const override __attribute__((format(printf, 2, 3)));
    void reservedTimeQuery(JTime* value) override {
        if (value) *value = JTime();
    }

    // Primary operations, in this order.
    virtual void getSockOpt(int level, int option, char* value, int* length);
    virtual void setSockOpt(int level, int option, const void* value, int length);
    virtual void bind(const JSockAddr& address);
    virtual void setSendingFlowSpec(std::uint32_t tokenRate, std::uint32_t tokenBucketSize, std::uint32_t peakBandwidth,
                                    std::uint32_t latency, std::uint32_t delayVariation, std::uint32_t serviceType,
                                    std::uint32_t maxSduSize, std::uint32_t minimumPolicedSize);
    virtual void setReceivingFlowSpec(std::uint32_t tokenRate, std::uint32_t tokenBucketSize,
                                      std::uint32_t peakBandwidth, std::uint32_t latency, std::uint32_t delayVariation,
                                      std::uint32_t serviceType, std::uint32_t maxSduSize,
                                      std::uint32_t minimumPolicedSize);
    virtual void clearQoS();
    virtual void applyQoS();
    virtual void setConnectTimeout(int ms);
    virtual int getConnectTimeout();
    virtual void setAcceptTimeout(int ms);
    virtual int getAcceptTimeout();

    // JISocket
    int setReadTimeout(int ms) override;
    int getReadTimeout() override { return m_iReadTimeout; }
    int getMaxMessageSize() override;
    const char* getTypeName() override { return ""; }
    int read(void* buffer, int size) override;
    int readv(const JIOVec* buffers, int count) override;
    int tryRead(void* buffer, int size) override;
    int skip(int) override { return -1; }
    int rewind() override { return -1; }
    void close() override;
    void shutdownRead() override { shutdown(0); }
    bool isEndOfStream() override { return false; }
    void reservedNotify() override {}
    void getCounters(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) override;
    unsigned getAlignment() override { return 0; }

    // JOSocket
    void setWriteTimeout(int ms) override;
    int getWriteTimeout() override { return m_iWriteTimeout; }
    int reservedQuery() override { return 0; }
    void writeNotify(const void* buffer, int size, JWriteNotifier* notifier) override;
    int write(const void* buffer, int size) override;
    void writevNotify(const JIOVec* buffers, int count, JWriteNotifier* notifier) override;
    int writev(const JIOVec* buffers, int count) override;
    int tryWrite(const void* buffer, int size) override;
    void flush() override {}
    void shutdownWrite() override { shutdown(1); }
    void reservedSet(unsigned) override {}

    void setSendBufferSize(int bytes);
    void setReceiveBufferSize(int bytes);
    int getSendBufferSize();
    int getReceiveBufferSize();
    // New objects owned by the caller.
    JSockAddr* getLocalAddress();
    JSockAddr* getPeerAddress();
    void shutdown(int how);

    SOCKET getHandle() const { return m_hSocket; }
    const JQoS* getQoS() const { return m_pQoS; }

    // At least 1 ready socket; JTimeoutError on expiry. A time-out of all
    // bits set waits without limit; JSocketSet::empty passes no set.
    static int select(JSocketSet& readSet, JSocketSet& writeSet, JSocketSet& exceptSet, const JTime& timeout,
                      int highest);
    static void wsaStartup();
    static std::string getLocalHostName();
    static char* newLocalHostName();  // delete[] by the caller
    static const char* getSocketErrorText(int markedCode);

protected:
    // The wait before a blocking call: nothing for a negative time-out,
    // otherwise select on the handle (JTimeoutError on expiry).
    void waitReadable(int ms);
    void waitWritable(int ms);
    // JSysError for the last Winsock failure, marked.
    JSysError* socketError(const char* function, const char* file, int line) const;

    SOCKET m_hSocket = INVALID_SOCKET;
    int m_iReadTimeout = -1;
    int m_iWriteTimeout = -1;
    int m_iConnectTimeout = -1;
    int m_iAcceptTimeout = -1;
    JSocketSet m_oReadSet;
    JSocketSet m_oWriteSet;
    JQoS* m_pQoS = nullptr;
};

class JDatagramSocket : public JSocket {
public:
    JDatagramSocket(unsigned* traceFlags, const std::string& name) : JSocket(traceFlags, name) {}
    // The default peer of read and write.
    virtual void connect(const JSockAddr& peer);
    // *from (when given) receives a new copy of the sender's address.
    int receiveFrom(char* buffer, int size, int flags, JSockAddr** from);
    int sendTo(const char* buffer, int size, int flags, const JSockAddr& to);
};

class JStreamSocket : public JSocket {
public:
    JStreamSocket(unsigned* traceFlags, const std::string& name) : JSocket(traceFlags, name) {}
    JStreamSocket(SOCKET handle, unsigned* traceFlags, const std::string& name) : JSocket(handle, traceFlags, name) {}

    // A new JSocket over the next connection, null when the wait was cancelled.
    virtual JSocket* accept();
    // A failed listen is logged; the next accept reports it.
    void listen(int backlog);
    // INVALID_SOCKET when the wait was cancelled (the listener was closed).
    SOCKET acceptConnection(JSockAddr** from);
    // With the connect time-out; a refused or failed connect throws
    // JSysError "WSAConnect" with the pending code.
    void connect(const JSockAddr& peer);

protected:
    int m_iKeepAlive = 1;
    int m_iKeepAliveTime = 3000;
    int m_iKeepAliveInterval = 3000;
};

// A file write that failed because the disk is full.
class JNoSpaceLeftError : public JSysError {
public:
    using JSysError::JSysError;
};

// Names one entry at a time; with all outputs null only names are asked
// for (the fast listing).
class JDirectoryIterator {
public:
    JDirectoryIterator(const char* directory, const char* pattern);
    ~JDirectoryIterator();
    JDirectoryIterator(const JDirectoryIterator&) = delete;
    JDirectoryIterator& operator=(const JDirectoryIterator&) = delete;

    // The UTF-8 name of the next entry, null at the end; valid until the
    // next call.
    const char* next(std::uint32_t* kind, std::uint64_t* size, JTime* created, JTime* lastWritten, JTime* lastAccessed);
    void close();

private:
    std::u16string m_sDirectory;
    std::u16string m_sPattern;
    class JNtDll* m_pNtDll = nullptr;
    HANDLE m_hSearch = INVALID_HANDLE_VALUE;
    bool m_bFirst = true;
    WIN32_FIND_DATAW m_oFindData{};
    std::string m_sName;
};

class JFileSocket : public JSocket {
public:
    // Modes: 0 read an existing file; 1 (and any other) read/write, open or
    // create; 2 write, create or truncate; 3 read/write, create or truncate,
    // deleted on close.
    JFileSocket(const char* fileName, int mode, bool share);
    explicit JFileSocket(HANDLE handle);
    JFileSocket();
    ~JFileSocket() override;

    // Primary operations, in this order.
    virtual unsigned seek(int offset, int whence);
    virtual std::int64_t seek(std::int64_t offset, int whence);
    virtual std::int64_t tell();
    virtual void truncate(std::int64_t length);
    virtual void getFileInformation(std::uint32_t* kind, std::uint64_t* size, JTime* created, JTime* lastWritten,
                                    JTime* lastAccessed);

    int setReadTimeout(int ms) override {
        m_iReadTimeout = ms;
        return ms;
    }
    const char* getTypeName() override { return "file"; }
    int read(void* buffer, int size) override;
    int skip(int n) override;
    int rewind() override;
    void close() override;
    void setWriteTimeout(int ms) override { m_iWriteTimeout = ms; }
    int write(const void* buffer, int size) override;
    int writev(const JIOVec* buffers, int count) override;
    void setConnectTimeout(int ms) override { m_iConnectTimeout = ms; }
    void setAcceptTimeout(int ms) override { m_iAcceptTimeout = ms; }

    void flushFileBuffers();
    void* mmap(std::uint64_t offset, std::uint64_t length, bool writable);
    // Refuses (JSysError "UnmapViewOfFile") an address mmap did not return.
    static void munmap(void* address, std::uint64_t length);
    HANDLE getFileHandle() const { return m_hFile; }

    // Files and directories.
    static void moveFile(const char* from, const char* to, bool replace);
    static void copyFile(const char* from, const char* to, bool replace);
    static void deleteFile(const char* path);
    static void getDiskFreeSpace(const char* path, std::uint64_t* freeToCaller, std::uint64_t* total,
                                 std::uint64_t* totalFree);
    static void setCurrentDirectory(const char* path);
    static std::string getCurrentDirectory();
    static std::string getTempPath();
    static void createDirectory(const char* path);
    static void removeDirectory(const char* path, bool recursive);
    static void getFileInformation(const char* path, std::uint32_t* kind, std::uint64_t* size, JTime* created,
                                   JTime* lastWritten, JTime* lastAccessed);
    // Adds the sizes below directory to *bytes; answers the entries counted.
    // Links are counted, never followed.
    static std::uint64_t getDirectorySize(const std::string& directory, std::uint64_t* bytes);
    static int makeTempFileName(char* buffer, unsigned size);
    // A new file "XXXXXXXX.tmp" in the current directory, removed when
    // closed; null on failure. Never opens an existing file or a link.
    static FILE* openTempFile();

    // Whole-file replacement through a side file (path + "." + thread id).
    static JFileSocket* OpenWithRollBack(const char* path);
    static JFileSocket* OpenUpdateWithRollBack(const char* path);
    // Never throws; answers whether the target now holds the new content
    // (false: the error was logged and the previous version stays).
    static bool CloseUpdateWithRollBack(JFileSocket* file, const char* path);

    // Path texts; '/' and '\' are separators, '\' is produced.
    static void removeTrailingSeparators(std::string& path, bool rootWhenEmptied);
    static void addTrailingSeparator(std::string& path, bool leaveEmptyAlone);
    static void splitPath(const std::string& path, std::string& directory, std::string& name, bool withSeparator);
    static void createDirectories(const char* path);

protected:
    void open(const char* fileName, int mode, bool share, bool direct);
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
};

// A file opened for unbuffered I/O: buffers, offsets and lengths must be
// multiples of getAlignment. Where the filesystem has no direct I/O the file
// is opened for ordinary I/O.
class JDirectIOSocket : public JFileSocket {
public:
    JDirectIOSocket(const char* fileName, int mode, bool share);
    // What the file's file system requires (512 on most disks, 4096 on disks
    // of 4 KiB sectors and where the system does not say), not a fixed 512:
    // unbuffered I/O aligned to less than the device's sector fails.
    unsigned getAlignment() override { return m_uAlignment; }

    // A heap block whose address is a multiple of alignment (a power of
    // two); null when the heap has no room. Free with freeAligned.
    static void* allocateAligned(unsigned size, unsigned alignment);
    static void freeAligned(void* p);
    // Committed pages, size raised to a multiple of max(alignment, 4096).
    static void* allocatePages(unsigned size, unsigned alignment);
    static void freePages(void* p);

private:
    unsigned m_uAlignment = 512;
};
