// The benchmarks' program stream, made by ffmpeg: 704 x 576 MPEG-4 at 25
// pictures a second and 4 Mbit/s, a group of 12 without B-pictures, MP2 of
// a 1 kHz tone, with its map inserted by tests/media/insert_psm.py (the
// including target defines ZT_INSERT_PSM); extra: more ffmpeg options.
#pragma once

#include <cstdlib>
#include <string>

namespace bench {

inline bool makeProgramStream(const std::string& folder, int seconds, const std::string& path,
                              const std::string& extra = "") {
    const std::string unmapped = folder + "/unmapped.vob";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(seconds) + " -c:v mpeg4 -b:v 4M " + extra + " -g 12 -bf 0 -c:a mp2 -f vob " + unmapped +
        " >/dev/null 2>&1";
    const std::string map =
        std::string("python3 ") + ZT_INSERT_PSM + " " + unmapped + " " + path + " 0x10 >/dev/null 2>&1";
    return std::system(make.c_str()) == 0 && std::system(map.c_str()) == 0;
}

}  // namespace bench
