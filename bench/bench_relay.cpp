// The bare reference for the camera path: a minimal relay that does only the wire work. It takes one
// phone connection, cuts its length-prefixed records, and writes each new frame as one MJPEG part to
// every reader whose previous part has left (newest only, like the app), on one thread, with poll.
//   bench_relay PHONE_PORT HTTP_PORT
// The phone port listens on all IPv4 interfaces, the HTTP port on 127.0.0.1. A reader's request head
// is read up to its blank line and not looked at. Linux only (benchmark tool, not the product).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int listenOn(uint32_t address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

struct Reader {
    int fd;
    std::string request;           // the head, until its blank line
    bool streaming = false;
    std::string head;              // response head, then each part's head
    std::shared_ptr<const std::string> frame; // the part's payload, shared by all readers
    size_t headSent = 0, frameSent = 0, tailSent = 0;
    bool busy = false;             // a part (or the response head) is on its way
    uint64_t last = 0;             // number of the last frame sent

    // Writes what it can; true while the reader is alive.
    bool flush()
    {
        static const char tail[] = "\r\n";
        while (busy) {
            const char *p;
            size_t left;
            size_t *sent;
            if (headSent < head.size()) {
                p = head.data() + headSent, left = head.size() - headSent, sent = &headSent;
            } else if (frame && frameSent < frame->size()) {
                p = frame->data() + frameSent, left = frame->size() - frameSent, sent = &frameSent;
            } else if (frame && tailSent < 2) {
                p = tail + tailSent, left = 2 - tailSent, sent = &tailSent;
            } else {
                busy = false;
                break;
            }
            const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            *sent += size_t(n);
        }
        return true;
    }

    void startPart(const std::shared_ptr<const std::string> &f, uint64_t seq)
    {
        head = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(f->size()) + "\r\n\r\n";
        frame = f;
        headSent = frameSent = tailSent = 0;
        busy = true;
        last = seq;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_relay PHONE_PORT HTTP_PORT\n");
        return 2;
    }
    const int phoneListener = listenOn(INADDR_ANY, std::atoi(argv[1]));
    const int httpListener = listenOn(INADDR_LOOPBACK, std::atoi(argv[2]));
    int phone = -1;
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<unsigned char> in(1 << 20);
    std::string length;  // the record's length field, as it arrives
    std::string payload; // its payload, copied once out of the socket
    uint32_t want = 0;
    std::shared_ptr<const std::string> newest;
    uint64_t seq = 0;

    for (;;) {
        std::vector<pollfd> fds{{phoneListener, POLLIN, 0}, {httpListener, POLLIN, 0}, {phone, POLLIN, 0}};
        for (const auto &r : readers) fds.push_back({r->fd, short(r->busy ? POLLOUT : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 1;

        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(phoneListener, nullptr, nullptr, SOCK_NONBLOCK);
            if (c >= 0) {
                if (phone >= 0) ::close(phone);
                phone = c;
                length.clear();
            }
        }
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(httpListener, nullptr, nullptr, SOCK_NONBLOCK);
            if (c >= 0) {
                const int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                readers.push_back(std::make_unique<Reader>(Reader{c}));
                fds.push_back({c, 0, 0}); // polled from the next turn on; the loop below indexes by reader
            }
        }
        if (phone >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(phone, in.data(), in.size());
            if (n <= 0) {
                ::close(phone);
                phone = -1;
            }
            for (ssize_t i = 0; i < n;) {
                if (length.size() < 4) {
                    length.push_back(char(in[size_t(i++)]));
                    if (length.size() == 4) {
                        const auto *b = reinterpret_cast<const unsigned char *>(length.data());
                        want = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
                        payload.clear();
                        payload.reserve(want);
                    }
                    continue;
                }
                const size_t take = std::min<size_t>(size_t(n - i), want - payload.size());
                payload.append(reinterpret_cast<const char *>(in.data() + i), take);
                i += ssize_t(take);
                if (payload.size() == want) {
                    newest = std::make_shared<const std::string>(std::move(payload));
                    payload = std::string();
                    ++seq;
                    length.clear();
                }
            }
        }
        for (size_t k = 0; k < readers.size(); ++k) {
            Reader &r = *readers[k];
            const short ev = fds[3 + k].revents;
            bool alive = !(ev & (POLLERR | POLLHUP));
            if (alive && (ev & POLLIN)) {
                char buf[1024];
                const ssize_t n = ::read(r.fd, buf, sizeof buf);
                if (n <= 0) alive = false;
                else if (!r.streaming) r.request.append(buf, size_t(n));
                if (alive && !r.streaming && r.request.find("\r\n\r\n") != std::string::npos) {
                    r.streaming = true;
                    r.head = "HTTP/1.1 200 OK\r\ncache-control: no-cache\r\nconnection: close\r\n"
                             "content-type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
                    r.busy = true;
                }
            }
            if (alive && r.streaming && !r.busy && newest && r.last != seq) r.startPart(newest, seq);
            if (alive) alive = r.flush();
            if (alive && r.streaming && !r.busy && newest && r.last != seq) {
                r.startPart(newest, seq);
                alive = r.flush();
            }
            if (!alive) {
                ::close(r.fd);
                readers.erase(readers.begin() + long(k));
                fds.erase(fds.begin() + long(3 + k));
                --k;
            }
        }
    }
}
