/*
 * Turns a line-based text script into the settings a recorder double runs from. readScript strips
 * each line's comment, picks a branch by the first word and writes straight into the caller's
 * Script, so a failed read leaves the settings of earlier lines in place. Chunking values sit in a
 * local that each media line reads, which makes line order matter for them. An answer line goes on
 * to requestByName and parseAnswer, which work on the rest of the same line.
 */
#include "script.h"

#include <fstream>
#include <map>
#include <sstream>

namespace recorder_double {

namespace {

// A path that cannot be opened gives an empty result, not an error; the media branch of readScript
// relies on this and rejects empty data.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tries the enumerators by value from 0, so Request must stay contiguous with Other last. kind is
// left untouched when no name matches.
bool requestByName(const std::string& name, Request& kind) {
    for (int k = 0; k <= static_cast<int>(Request::Other); ++k)
        if (name == requestName(static_cast<Request>(k))) {
            kind = static_cast<Request>(k);
            return true;
        }
    return false;
}

// Takes the rest of the line as key=value words. A word without '=' or with an unlisted key fails
// the line, while no words at all succeeds and keeps the defaults of Answer.
bool parseAnswer(std::istringstream& in, Answer& a) {
    std::string field;
    while (in >> field) {
        const auto eq = field.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        // Base 0 accepts decimal and 0x notation: device-type=0x85 is stored as 133. A leading 0
        // means octal, so 010 is 8.
        const long n = std::strtol(value.c_str(), nullptr, 0);
        if (key == "status")
            a.status = static_cast<int>(n);
        else if (key == "device-type")
            a.deviceType = static_cast<int>(n);
        else if (key == "nat")
            a.natByte = static_cast<int>(n);
        else if (key == "video-port")
            a.videoPort = static_cast<int>(n);
        else if (key == "marker")
            a.videoPortMarker = static_cast<int>(n);
        else if (key == "stream-id")
            a.streamId = static_cast<int>(n);
        else if (key == "value")
            a.value = static_cast<std::uint32_t>(n);
        else if (key == "delay-ms")
            a.delayMs = static_cast<int>(n);
        else if (key == "drop")
            a.drop = n != 0;
        else if (key == "pause-ms")
            a.splitPauseMs = static_cast<int>(n);
        else if (key == "coalesce")
            a.coalesceWithNext = n != 0;
        else if (key == "garbage")
            a.garbageLength = n != 0;
        else if (key == "close")
            a.close = n != 0;
        else if (key == "split") {
            std::istringstream offsets(value);
            for (std::string o; std::getline(offsets, o, ',');) a.splitAt.push_back(std::stoul(o));
        } else
            return false;
    }
    return true;
}

}  // namespace

bool readScript(const std::string& path, Script& script, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    Config& c = script.config;
    zt_media::ChunkOptions chunking;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string key;
        // Blank and comment-only lines are skipped but still counted by the loop, so reported
        // numbers match the file.
        if (!(in >> key)) continue;
        bool ok = true;
        // Reading through a double lets one helper serve fractions such as drop 0.01 as well as
        // ports; the cast truncates for an integer target, so 2.7 becomes 2.
        auto number_ = [&](auto& target) {
            double v;
            ok = static_cast<bool>(in >> v);
            target = static_cast<std::remove_reference_t<decltype(target)>>(v);
        };
        if (key == "address")
            ok = static_cast<bool>(in >> c.address);
        else if (key == "control-port")
            number_(c.controlPort);
        else if (key == "nat-port")
            number_(c.natPort);
        else if (key == "hello-port")
            number_(c.helloPort);
        else if (key == "deadline-ms")
            number_(c.deadlineMs);
        else if (key == "packet-budget")
            number_(c.packetBudget);
        else if (key == "chunk-bytes")
            number_(chunking.chunkBytes);
        else if (key == "start-time") {
            // The product needs 64 bits: 2113207200 seconds become 2113207200000000.
            std::uint64_t seconds = 0;
            number_(seconds);
            chunking.startTime = seconds * 1000000;
        } else if (key == "stream-bit-rate")
            number_(chunking.bitRate);
        else if (key == "bit-rate")
            number_(c.data.bitRate);
        else if (key == "loop")
            number_(c.data.loop);
        else if (key == "seed")
            number_(c.data.perturb.seed);
        else if (key == "drop")
            number_(c.data.perturb.drop);
        else if (key == "duplicate")
            number_(c.data.perturb.duplicate);
        else if (key == "reorder")
            number_(c.data.perturb.reorder);
        else if (key == "tcp-cut")
            number_(c.data.perturb.tcpCutMax);
        else if (key == "foreign-every")
            number_(c.data.perturb.foreignEvery);
        else if (key == "iframe-mode")
            number_(c.data.iframeMode);
        else if (key == "media") {
            std::string media;
            ok = static_cast<bool>(in >> media);
            const Bytes stream = ok ? readFile(media) : Bytes();
            ok = ok && !stream.empty();
            // Uses the chunking values read so far. They are not reset, so the next media line
            // shares them unless they change in between.
            if (ok) c.data.sources.push_back(sourceFromProgramStream(stream, chunking));
        } else if (key == "multicast") {
            ok = static_cast<bool>(in >> c.data.multicastGroup >> c.data.multicastPort >> c.data.multicastInterface);
        } else if (key == "answer") {
            std::string name;
            Request kind;
            Answer a;
            // The order matters: kind has no value until requestByName succeeds, and parseAnswer
            // continues in the stream right after the name.
            ok = (in >> name) && requestByName(name, kind) && parseAnswer(in, a);
            if (ok) c.behaviour[kind].push_back(a);
        } else if (key == "send") {
            SendAtStart& s = script.send;
            ok = static_cast<bool>(in >> s.mode >> s.address >> s.port);
            // The stream number is optional: ok was settled by the three fields before it, so a
            // missing fourth gives 0 and no error.
            if (!(in >> s.streamNumber)) s.streamNumber = 0;
            s.enabled = ok;
        } else {
            ok = false;
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": " + line;
            return false;
        }
    }
    return true;
}

}  // namespace recorder_double
