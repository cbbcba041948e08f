#pragma once
// One HTTP request head read as its bytes arrive, and what the MJPEG server makes of it. Pure: bytes in,
// a verdict out; the parsing itself is Boost.Beast's, with a bound on the head's size.
#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace quenvar {

// The query parameter that asks for the stream with each part's header block sent ahead of its frame
// (the form Chromium-based readers, OBS Studio's Browser source among them, draw without delay).
inline constexpr char kAdvanceHeadersQuery[] = "advance_headers=1";

class HttpRequestHead {
public:
    enum class Verdict {
        needMore,              // the head is not complete yet
        badRequest,            // not HTTP, a head larger than kLimit, or two Host fields
        forbidden,             // the host named (Host, or an absolute target) is not 127.0.0.1:<port> or localhost:<port>
        notFound,              // any path but /stream.mjpg (the query is ignored)
        stream,                // serve the MJPEG stream, each part with its Content-Length
        streamAdvanceHeaders,  // the same, each part's header block sent ahead of its frame
    };
    static constexpr std::uint32_t kLimit = 8 * 1024;

    explicit HttpRequestHead(quint16 port);
    ~HttpRequestHead();

    // Feeds the next bytes; once a verdict other than needMore is given, later calls repeat it.
    Verdict feed(QByteArrayView bytes);

private:
    Verdict _judge() const;

    struct Parser;
    std::unique_ptr<Parser> _parser;
    quint16 _port;
    QByteArray _pending; // bytes the parser has not taken yet
    Verdict _verdict = Verdict::needMore;
};

} // namespace quenvar
