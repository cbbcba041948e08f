#include "media/http_request_head.h"

#include <QList>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace quenvar {

namespace http = boost::beast::http;

namespace {

QByteArray bytesOf(boost::beast::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

struct HttpRequestHead::Parser {
    http::request_parser<http::empty_body> parser;
};

HttpRequestHead::HttpRequestHead(quint16 port) : _parser(std::make_unique<Parser>()), _port(port)
{
    _parser->parser.header_limit(kLimit);
}

HttpRequestHead::~HttpRequestHead() = default;

HttpRequestHead::Verdict HttpRequestHead::feed(QByteArrayView bytes)
{
    if (_verdict != Verdict::needMore) return _verdict;
    _pending.append(bytes);
    boost::system::error_code ec;
    auto &parser = _parser->parser;
    const std::size_t used = parser.put(boost::asio::const_buffer(_pending.constData(), size_t(_pending.size())), ec);
    _pending.remove(0, qsizetype(used));
    if (ec == http::error::need_more) {
        // Beast takes a head only whole; what waits for it is bounded all the same.
        if (_pending.size() > qsizetype(kLimit)) return _verdict = Verdict::badRequest;
        return Verdict::needMore;
    }
    if (ec || !parser.is_header_done()) return _verdict = Verdict::badRequest;
    _pending = QByteArray();
    return _verdict = _judge();
}

HttpRequestHead::Verdict HttpRequestHead::_judge() const
{
    const auto &request = _parser->parser.get();
    // Two Host fields: a proxy and we could each believe a different one.
    if (request.count(http::field::host) > 1) return Verdict::badRequest;

    // Origin form "/stream.mjpg?..." names the host in the Host field; absolute form
    // "http://127.0.0.1:8090/stream.mjpg?..." names it in the target, which then counts instead.
    QByteArray host = bytesOf(request[http::field::host]);
    QByteArray target = bytesOf(request.target());
    const QByteArray kScheme = QByteArrayLiteral("http://");
    if (target.left(kScheme.size()).toLower() == kScheme) {
        const qsizetype authorityEnd = [&] {
            for (qsizetype i = kScheme.size(); i < target.size(); ++i)
                if (target[i] == '/' || target[i] == '?' || target[i] == '#') return i;
            return target.size();
        }();
        host = target.mid(kScheme.size(), authorityEnd - kScheme.size());
        // No user name or password belongs in our address.
        if (host.contains('@')) return Verdict::badRequest;
        target = target.mid(authorityEnd);
        if (target.isEmpty() || target.startsWith('?')) target.prepend('/');
    }

    const QByteArray port = ':' + QByteArray::number(_port);
    host = host.toLower();
    // A web page that rebinds its own name to 127.0.0.1 still sends its own name here.
    if (host != "127.0.0.1" + port && host != "localhost" + port) return Verdict::forbidden;

    const qsizetype queryAt = target.indexOf('?');
    if ((queryAt < 0 ? target : target.left(queryAt)) != "/stream.mjpg") return Verdict::notFound;
    const QList<QByteArray> parameters = queryAt < 0 ? QList<QByteArray>() : target.mid(queryAt + 1).split('&');
    return parameters.contains(kAdvanceHeadersQuery) ? Verdict::streamAdvanceHeaders : Verdict::stream;
}

} // namespace quenvar
