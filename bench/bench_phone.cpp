// Plays the phone for the media benchmark: connects to host:port and sends length-prefixed frames.
//   bench_phone [--time-last-byte] HOST PORT[,PORT...] FRAME_BYTES FPS COUNT [FIRST_NUMBER [JPEG_FILE]]
// With several ports it sends every frame to each of them at the same tick, one after the other,
// starting with a different one from frame to frame so that none is always served first (the camera
// path bench compares the app and a bare relay this way, under the same load at the same moments).
// FPS 0 sends as fast as the socket takes them. Each payload starts like a JPEG (FF D8) followed by
// the frame number (8 bytes, big-endian) and ends with FF D9, so readers can tell frames apart.
// With JPEG_FILE every payload is that real JPEG (FRAME_BYTES is ignored), with the number carried
// in a comment segment right after its FF D8: FF FE 00 0A and the 8 bytes; decoders skip it.
// At the end it prints one line per frame: "<frame number> <CLOCK_MONOTONIC ns when its last byte was
// handed to the kernel>", one time per port in the order given; over loopback that is when the
// record's last byte reaches the desktop.
// With several ports, or with --time-last-byte, the time is taken just before a send of the record's
// last byte alone (the camera path bench asks for it with one port too, so that its phases with one
// receiver and with two are timed alike). This
// phone shares the machine with its receivers: one woken by the record's bulk can run, and even
// have its readers served, before this process gets a CPU back to see its send() return. Under
// load the time after the send came out later than the readers' times (negative delays, p50 too).
// Linux only (benchmark tool, not part of the product).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

static bool writeAll(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

int main(int argc, char **argv)
{
    const bool timeLastByte = argc > 1 && std::strcmp(argv[1], "--time-last-byte") == 0;
    if (timeLastByte) {
        --argc;
        ++argv;
    }
    if (argc < 6 || argc > 8) {
        std::fprintf(stderr, "usage: bench_phone [--time-last-byte] HOST PORT[,PORT...] FRAME_BYTES FPS COUNT [FIRST_NUMBER [JPEG_FILE]]\n");
        return 2;
    }
    const char *host = argv[1];
    std::vector<int> ports;
    {
        std::istringstream list(argv[2]);
        for (std::string port; std::getline(list, port, ',');) ports.push_back(std::atoi(port.c_str()));
    }
    uint32_t frameBytes = uint32_t(std::atol(argv[3]));
    const double fps = std::atof(argv[4]);
    const long count = std::atol(argv[5]);
    const long first = argc >= 7 ? std::atol(argv[6]) : 1;
    std::vector<unsigned char> jpeg;
    if (argc == 8) {
        std::ifstream file(argv[7], std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(file), {});
        if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
            std::fprintf(stderr, "bench_phone: %s is not a JPEG\n", argv[7]);
            return 2;
        }
        frameBytes = uint32_t(jpeg.size() + 12);
    }
    // Where the frame number goes in the payload.
    const size_t numberAt = jpeg.empty() ? 2 : 6;

    std::vector<int> fds;
    for (const int port : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, host, &addr.sin_addr);
        for (int attempt = 0; ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0; ++attempt) {
            if (attempt > 200) {
                std::perror("connect");
                return 1;
            }
            ::usleep(10'000);
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fds.push_back(fd);
    }

    std::vector<unsigned char> record(4 + frameBytes);
    record[0] = frameBytes >> 24;
    record[1] = frameBytes >> 16;
    record[2] = frameBytes >> 8;
    record[3] = frameBytes;
    if (jpeg.empty()) {
        for (uint32_t i = 0; i < frameBytes; ++i) record[4 + i] = static_cast<unsigned char>(i * 131 + 7);
        record[4 + frameBytes - 2] = 0xFF;
        record[4 + frameBytes - 1] = 0xD9;
    } else {
        const unsigned char comment[4] = {0xFF, 0xFE, 0x00, 0x0A};
        std::memcpy(&record[6], comment, 4);
        std::memcpy(&record[18], jpeg.data() + 2, jpeg.size() - 2);
    }
    record[4] = 0xFF;
    record[5] = 0xD8;

    std::vector<std::vector<long long>> sentAt; // per frame, per port
    sentAt.reserve(size_t(count));
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const long periodNs = fps > 0 ? long(1e9 / fps) : 0;
    const size_t lastAlone = fds.size() > 1 || timeLastByte ? 1 : 0; // bytes sent after the time is taken
    for (long n = first; n < first + count; ++n) {
        for (int b = 0; b < 8; ++b) record[4 + numberAt + b] = static_cast<unsigned char>(uint64_t(n) >> (56 - 8 * b));
        std::vector<long long> times(fds.size());
        // Who goes first follows a fixed pseudo-random sequence rather than strict turns, which would
        // fall in step with anything the receivers do every other frame (the app's preview does).
        const size_t firstTo = size_t((uint64_t(n) * 0x9E3779B97F4A7C15ull) >> 59) % fds.size();
        for (size_t k = 0; k < fds.size(); ++k) {
            const size_t to = (firstTo + k) % fds.size();
            timespec now{};
            bool sent = writeAll(fds[to], record.data(), record.size() - lastAlone);
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (sent && lastAlone) sent = writeAll(fds[to], record.data() + record.size() - 1, 1);
            if (!sent) {
                std::perror("send");
                return 1;
            }
            times[to] = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
        }
        sentAt.push_back(std::move(times));
        if (periodNs > 0) {
            next.tv_nsec += periodNs;
            while (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    for (const int fd : fds) {
        ::shutdown(fd, SHUT_WR);
        char sink[256];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        ::close(fd);
    }
    for (size_t i = 0; i < sentAt.size(); ++i) {
        std::printf("%ld", first + long(i));
        for (const long long t : sentAt[i]) std::printf(" %lld", t);
        std::printf("\n");
    }
    return 0;
}
