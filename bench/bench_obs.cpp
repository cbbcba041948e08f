// Plays an MJPEG client (OBS) for the media benchmark: reads http://127.0.0.1:PORT/stream.mjpg for
// SECONDS and prints one line per part received: "<frame number> <CLOCK_MONOTONIC ns at its last byte>".
//   bench_obs PORT SECONDS [BYTES_PER_SECOND [live]]
// With BYTES_PER_SECOND it reads no faster than that (a slow client; 0: no limit). With "live" each
// line is printed as soon as its part is complete instead of all at the end (for long runs that count
// parts as they come). Linux only (benchmark tool).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <vector>

static int64_t nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_obs PORT SECONDS [BYTES_PER_SECOND]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int64_t endAt = nowNs() + int64_t(std::atof(argv[2]) * 1e9);
    const double rate = argc > 3 ? std::atof(argv[3]) : 0;
    const bool live = argc > 4 && std::strcmp(argv[4], "live") == 0;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    const std::string request = "GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 1;

    std::vector<std::pair<int64_t, int64_t>> parts; // frame number, arrival of the part's last byte
    parts.reserve(1 << 16);
    std::vector<char> buf(1 << 20);
    enum { ResponseHead, PartHead, Body } state = ResponseHead;
    std::string head;   // header bytes gathered so far
    std::string prefix; // the payload's first 14 bytes: FF D8 and the frame number (after FF FE 00 0A
                        // when the phone sends real JPEGs)
    int64_t left = 0;   // payload + CRLF bytes still to come
    const int64_t started = nowNs();
    int64_t totalRead = 0;

    while (nowNs() < endAt) {
        size_t want = buf.size();
        if (rate > 0) {
            const int64_t allowance = int64_t(rate * double(nowNs() - started) / 1e9) - totalRead;
            if (allowance <= 0) {
                ::usleep(2000);
                continue;
            }
            want = std::min<size_t>(want, size_t(allowance));
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf.data(), want);
        if (n <= 0) break;
        totalRead += n;
        const int64_t t = nowNs();
        for (ssize_t i = 0; i < n;) {
            if (state != Body) {
                head.push_back(buf[size_t(i++)]);
                if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) continue;
                if (state == PartHead) {
                    const size_t cl = head.find("Content-Length: ");
                    if (cl == std::string::npos) return 3;
                    left = std::atoll(head.c_str() + cl + 16) + 2;
                    prefix.clear();
                    state = Body;
                } else {
                    state = PartHead;
                }
                head.clear();
                continue;
            }
            const int64_t take = std::min<int64_t>(left, n - i);
            if (prefix.size() < 14) prefix.append(buf.data() + i, size_t(std::min<int64_t>(take, int64_t(14 - prefix.size()))));
            i += take;
            left -= take;
            if (left == 0) {
                int64_t no = 0;
                const bool comment = prefix.size() >= 14 && static_cast<unsigned char>(prefix[2]) == 0xFF &&
                                     static_cast<unsigned char>(prefix[3]) == 0xFE;
                const size_t at = comment ? 6 : 2;
                for (int b = 0; b < 8 && prefix.size() >= at + 8; ++b) no = (no << 8) | static_cast<unsigned char>(prefix[at + size_t(b)]);
                if (live) {
                    std::printf("%lld %lld\n", static_cast<long long>(no), static_cast<long long>(t));
                    std::fflush(stdout);
                } else {
                    parts.emplace_back(no, t);
                }
                state = PartHead;
            }
        }
    }
    ::close(fd);
    for (const auto &[no, t] : parts) std::printf("%lld %lld\n", static_cast<long long>(no), static_cast<long long>(t));
    return 0;
}
