// Questions about the machine and its processes: memory figures, the
// processor counts that the thread start-up's affinity policy uses, the
// process list with names, memory use, handle and thread counts, the state
// of the interactive desktop, and a software reboot that reports whether it
// was seen to start.
//
// The memory, processor, desktop and reboot operations are static; the
// process operations need an object. An object belongs to one thread at a
// time: its snapshot, lists and cursors are not locked.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "jntdll.h"
#include "jrpcserialisation.h"
#include "jtime.h"
#include "platform/win_types.h"

class JTraceableObject;

class JSysInfo : public JNtDll {
public:
    // One process of a snapshot, serialised as "JSysInfo::ProcessInfo".
    class ProcessInfo : public JRPCObject {
    public:
        ProcessInfo();
        ProcessInfo(const ProcessInfo& other);
        ProcessInfo& operator=(const ProcessInfo& other);
        ~ProcessInfo() override;

        // "ProcessName", "MemoryUsage", "MaxMemoryUsage", "HandleCount",
        // "ThreadCount", in this order.
        void serialise(JRPCSerialisation& writer) override;
        // The same five entries, each optional: a missing entry leaves its
        // field as it was.
        void deserialise(JRPCDeserialisation& reader, bool mandatory) override;

        // The file name of the process's program (UTF-8); "System Idle" for
        // the idle process, "UnknownEXE" for another without one.
        std::string m_processName;
        // Working-set sizes in bytes; a size beyond 32 bits reads
        // 0xFFFFFFFF.
        std::uint32_t m_memoryUsage = 0;
        std::uint32_t m_maxMemoryUsage = 0;
        std::uint32_t m_handleCount = 0;
        std::uint32_t m_threadCount = 0;
    };

    // Throws the errors of JNtDll when ntdll.dll or one of its functions is
    // missing. Enables no privilege: reading the process list needs none.
    JSysInfo();
    ~JSysInfo() override;

    // Byte counts of the memory status (platform/win_sysinfo.h): the commit
    // limit and what is left of it, then physical memory and what is
    // available of it. JSysError named after the operation on failure.
    static std::uint64_t getTotalMemory();
    static std::uint64_t getAvailableMemory();
    static std::uint64_t getTotalPhyMemory();
    static std::uint64_t getAvailablePhyMemory();

    static unsigned getCurrentProcessId();

    // 1 or 2: only the two-processor appliance boards answer 2, unless their
    // second socket reads as empty. Computed once per module.
    static unsigned getPhysicalProcessorCount();
    // Reads the board's second-processor temperature ("TEMP_CPU2") into
    // *celsius; false when the board cannot be reached.
    using SecondProcessorSensor = bool (*)(double* celsius);
    // The board support installs its reader here before the first count;
    // without one the board counts as unreachable.
    static void setSecondProcessorSensor(SecondProcessorSensor sensor);
    // Whether the logical processors (the highest online processor plus one)
    // differ in number from the physical ones. Computed once per module.
    static bool isHyperThreading();
    // The logical processor count as isHyperThreading counts it.
    static unsigned getLogicalProcessorCount();

    // The rules behind the two answers above, for any machine: the model
    // type and the second processor's temperature reading (null when the
    // board cannot be reached), and an active processor mask.
    static unsigned physicalProcessorsFor(int hardwareModel, const double* secondProcessorTemperature);
    static unsigned logicalProcessorsIn(DWORD_PTR activeMask);

    // 0 to 4: see desktopStateFor. Never throws.
    static int getDesktopState();
    // The input desktop's name (null when it could not be read) and whether
    // a user is logged on: 2 "Default" with a user, 4 "Screen-saver" with a
    // user, 3 "Winlogon" or no name with a user, 1 the same without one, 0
    // any other case.
    static int desktopStateFor(const char* inputDesktop, bool userLoggedOn);

    // Asks the system to restart: 1 planned hardware installation, 2
    // unstable application, any other reason unspecified. True when the
    // system was seen to begin the shutdown (a shutdown event reached the
    // console handler, or a log-off event while this process is no service)
    // within the shutdown wait after either request. With a tracer the
    // outcome is logged; without, the answer alone tells it. Serialised by a
    // module-wide lock.
    static bool rebootSystem(int reason, const JTraceableObject* tracer);
    // The console control handler the reboot installs: notes shutdown
    // (event 6) and log-off (event 5, unless this process is a service);
    // passes every event on.
    static BOOL consoleCtrlHandler(DWORD event);
    // The shutdown reason code given to the system for a reboot reason.
    static DWORD shutdownReasonFor(int reason);
    // How long the reboot waits for the system's shutdown event after each
    // request; 30 seconds unless changed.
    static void setShutdownWait(JTime wait);
    static JTime getShutdownWait();

    // Sets the privilege's state in the token: true only when the token
    // holds the privilege and it now has the asked state.
    bool enablePrivilege(HANDLE token, const char* privilege, bool enable);

    // Takes a new snapshot into the snapshot buffer: 2000 bytes at first,
    // doubled while the system asks for more, up to kMaxSnapshotBytes.
    // JNtDllError "NtQuerySystemInformation" with the status on failure
    // (STATUS_INFO_LENGTH_MISMATCH when the list outgrows the bound).
    void loadPidTable();
    static constexpr std::size_t kMaxSnapshotBytes = 2000u << 14;  // 32,768,000
    // A new snapshot as the id list and the map of records.
    void updateProcessesList();

    // Each lookup below takes a new snapshot first (JTextError naming the
    // operation when that fails).
    std::list<unsigned> getRunningProcessesAsPids();
    std::list<std::string> getRunningProcessesAsStrings();
    // Returns when the process is in the snapshot, throws JTextError else.
    void IsValidPid(unsigned pid);
    ProcessInfo getProcessInfo(unsigned pid);
    std::string getProcessNameFromPid(unsigned pid);
    // The smallest id whose process bears exactly this name.
    unsigned getPidFromProcessName(std::string name);

    std::uint32_t getHandleCount(unsigned pid);
    std::uint32_t getHandleCount(const std::string& processName);
    std::uint32_t getMemoryUsage(unsigned pid);
    std::uint32_t getMemoryUsage(const std::string& processName);
    std::uint32_t getThreadCount(unsigned pid);
    std::uint32_t getThreadCount(const std::string& processName);

    // Sums over all processes of one snapshot.
    std::uint32_t getTotalHandleCount();
    std::uint32_t getTotalThreadCount();
    std::uint64_t getTotalMemoryUsage();

private:
    // A new snapshot; a failure becomes JTextError "<operation> -
    // updateProcessesList() failed\n".
    void refresh(const char* operation);
    // The record of a pid for the counts, with their error texts.
    ProcessInfo countsOf(unsigned pid, const char* operation);
    ProcessInfo countsOf(const std::string& processName, const char* operation);

    std::list<unsigned> m_pids;
    std::list<unsigned>::iterator m_itPid;
    jrpc_map<unsigned int, ProcessInfo> m_processes;
    jrpc_map<unsigned int, ProcessInfo>::iterator m_itProcess;
    std::unique_ptr<std::uint64_t[]> m_pidTable;  // 8-byte aligned for the records
    std::size_t m_pidTableSize = 0;
};
