// The recorder double's script: one setting per line, '#' to the end of a
// line is a comment. What the program `recorder_double --script file` runs.
//
//   address 127.0.0.1          control-port 0         nat-port 5858
//   hello-port 0               deadline-ms 20000      packet-budget 200000
//   media <program stream>     (a source per line, stream numbers in order)
//   chunk-bytes 65536          start-time 2113207200  stream-bit-rate 4000000
//                              (before the media they cut: the first chunk's
//                              time in seconds since 1960, the headers' rate)
//   bit-rate 4000000           loop 1
//   seed 1    drop 0.01    duplicate 0    reorder 0    tcp-cut 0
//   foreign-every 0            iframe-mode 0
//   multicast <group> <port> <interface>
//   answer <Request> status=1 device-type=133 nat=1 video-port=7941
//          stream-id=1 value=0 delay-ms=0 drop=1 split=4,8 pause-ms=30
//          coalesce=1 garbage=1 close=1
//   send <mode> <address> <port> [stream number]  (streams at once)
#pragma once

#include <string>

#include "recorder_double.h"

namespace recorder_double {

struct SendAtStart {
    bool enabled = false;
    int mode = 30;
    std::string address;
    std::uint16_t port = 0;
    int streamNumber = 0;
};

struct Script {
    Config config;
    SendAtStart send;
};

// Reads the script; false with the line's number and text in error.
bool readScript(const std::string& path, Script& script, std::string& error);

}  // namespace recorder_double
