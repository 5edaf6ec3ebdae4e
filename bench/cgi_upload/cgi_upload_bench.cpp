// Throughput of a firmware upload through the window protocol: the web
// side's pieces of 1024 bytes (as the request parser hands them over) into
// the configuration segment's 16 KB window, drained by the configuration
// service's work loop on another thread into the leased buffer. Beside it,
// in the same run, the same bytes in the same pieces through a plain pipe
// between two threads. Goal: a 17 MB image in under 30 s.
//
//   cgi_upload_bench [bytes]
//
// The default is the largest image whose request (the image and the form
// around it) stays within the service's limit of 17000000 bytes, since the
// uploader announces the request's content length as the size.
#include "cfg/shm.h"
#include "lodex/lodex.h"
#include "service/cfg_service.h"
#include "service/fw_lease.h"
#include "service/upload_receiver.h"
#include "service/web_passwd.h"
#include "digest/md5.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum { PIECE = 1024 };

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string md5_of(const void* data, size_t size) {
    uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(data, size, d);
    char hex[MD5_HEX_SIZE];
    md5_hex(d, hex);
    return hex;
}

double pipe_copy(const std::vector<char>& data, std::vector<char>* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    auto t0 = std::chrono::steady_clock::now();
    std::thread reader([&] {
        size_t at = 0;
        ssize_t n;
        while ((n = read(fds[0], out->data() + at, out->size() - at)) > 0) at += static_cast<size_t>(n);
    });
    for (size_t at = 0; at < data.size(); at += PIECE) {
        size_t len = std::min<size_t>(PIECE, data.size() - at);
        if (write(fds[1], data.data() + at, len) != static_cast<ssize_t>(len)) break;
    }
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t form = 300;  // bytes of the multipart form around the file
    size_t size = argc > 1 ? strtoul(argv[1], nullptr, 10) : LODEX_FW_MAX_SIZE - form;
    if (size == 0 || size + form > LODEX_FW_MAX_SIZE) {
        fprintf(stderr, "size must be 1 to %d bytes\n", static_cast<int>(LODEX_FW_MAX_SIZE - form));
        return 2;
    }
    // The fixed key must not meet a service running on this machine.
    if (unshare(CLONE_NEWIPC) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
        perror("cannot enter a private IPC namespace");
        return 1;
    }
    char dir[] = "/tmp/cgi_upload_benchXXXXXX";
    if (!mkdtemp(dir)) return 1;
    web_passwd_set_file((std::string(dir) + "/htpasswd").c_str());
    varno_cgi_set_image_file((std::string(dir) + "/none").c_str());

    std::vector<char> data(size);
    uint32_t x = 1;
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::vector<uint8_t> buffer(LODEX_FW_MAX_SIZE);
    g_temp_buf = buffer.data();
    g_temp_buf_size = static_cast<uint32_t>(buffer.size());

    int msgid, shmid, semid;
    FILE* quiet = freopen("/dev/null", "w", stderr);  // the service's debug log
    (void)quiet;
    if (varno_cgi_init(&msgid, &shmid, &semid, nullptr) != 0) return 1;
    cfg_shm* shm = static_cast<cfg_shm*>(g_pshm);
    std::thread loop([&] { varno_cgi_work_loop(msgid, shmid, semid); });

    auto t0 = std::chrono::steady_clock::now();
    int rc = lodex_start(shm, semid, msgid, static_cast<int>(size + form));
    for (size_t at = 0; rc == 1 && at < size; at += PIECE) {
        int len = static_cast<int>(std::min<size_t>(PIECE, size - at));
        if (lodex_put_piece(shm, semid, msgid, data.data() + at, len, at + len == size) != 0) rc = -1;
    }
    double upload_s = seconds_since(t0);
    varno_cgi_exit();
    loop.join();
    bool upload_ok = rc == 1 && md5_of(buffer.data(), size) == md5_of(data.data(), size);
    varno_cgi_release();
    std::system((std::string("rm -rf ") + dir).c_str());

    std::vector<char> piped(size);
    double pipe_s = pipe_copy(data, &piped);
    bool pipe_ok = md5_of(piped.data(), size) == md5_of(data.data(), size);

    double mb = size / 1e6;
    printf("image: %zu bytes in pieces of %d\n", size, PIECE);
    printf("window protocol into the leased buffer: %8.3f s  %8.2f MB/s  %s\n", upload_s, mb / upload_s,
           upload_ok ? "md5 equal" : "FAILED");
    printf("plain pipe between two threads:         %8.3f s  %8.2f MB/s  %s\n", pipe_s, mb / pipe_s,
           pipe_ok ? "md5 equal" : "FAILED");
    printf("ratio (protocol time / pipe time): %.1f\n", upload_s / pipe_s);
    printf("goal: 17 MB in under 30 s (%.1f s per 17 MB here): %s\n", upload_s * 17e6 / size,
           upload_s * 17e6 / size < 30 ? "met" : "missed");
    return upload_ok && pipe_ok ? 0 : 1;
}
