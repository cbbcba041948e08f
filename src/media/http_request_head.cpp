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
    const QByteArray host = bytesOf(request[http::field::host]).toLower();
    const QByteArray target = bytesOf(request.target());
    const QByteArray port = ':' + QByteArray::number(_port);
    // A web page that rebinds its own name to 127.0.0.1 still sends its own name here.
    if (host != "127.0.0.1" + port && host != "localhost" + port) return Verdict::forbidden;

    const qsizetype queryAt = target.indexOf('?');
    if ((queryAt < 0 ? target : target.left(queryAt)) != "/stream.mjpg") return Verdict::notFound;
    const QList<QByteArray> parameters = queryAt < 0 ? QList<QByteArray>() : target.mid(queryAt + 1).split('&');
    return parameters.contains(kAdvanceHeadersQuery) ? Verdict::streamAdvanceHeaders : Verdict::stream;
}

} // namespace quenvar
