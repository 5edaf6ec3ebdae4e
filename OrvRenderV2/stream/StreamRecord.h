// The recording of a received stream, as the connection and the data
// receiver use it: the clip-file recorder (CFileRecord) implements it. The
// connection makes records through a factory it is given; without the clip
// files' recorder in the build the default factory makes none, and
// Connection::StartRecording traces and does nothing.
//
// Threads: Open and Close run on the connection's thread, on a record that
// no receiver holds (the connection detaches it first); the Append calls and
// isActive run on the receiver's read thread while the record is attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The clip trailer the display control hands to a new recording; the clip
// file recorder defines it.
struct FileTrailer;

class IStreamRecord {
public:
    virtual ~IStreamRecord() = default;

    // Opens the file for writing (created anew); a failure traces "Could not
    // open file for write". The connection ignores the result.
    virtual int Open(const std::string& fileName, const FileTrailer* trailer) = 0;
    // Ends the recording: clears the active flag, writes the pending block
    // with its block header and the trailer, closes the file.
    virtual void Close() = 0;
    // A whole RTP-wrapped packet (26-byte header, sub-kind at byte 15).
    // -1 when no file is open; the receiver ignores the result.
    virtual int AppendDatagram(const std::uint8_t* packet, unsigned length) = 0;
    // A whole plain packet (14-byte header, sub-kind at byte 3).
    virtual int AppendDatagramPlayback(const std::uint8_t* packet, unsigned length) = 0;
    // A TCP payload without its 14-byte header, with the packet's sub-kind
    // (6 start of chunk with data, 3 text).
    virtual int AppendDatagramTCP(const std::uint8_t* payload, unsigned length, int subKind) = 0;
    // True while the recording accepts packets; the receiver appends only
    // then.
    virtual bool isActive() const = 0;
};

// Makes a record, not yet open; null when recording is not available.
using StreamRecordFactory = std::function<std::unique_ptr<IStreamRecord>()>;
