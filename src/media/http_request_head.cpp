#include "media/http_request_head.h"

#include <QList>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace quenvar {

namespace http = boost::beast::http;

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

    const auto &request = parser.get();
    const auto hostField = request[http::field::host];
    const QByteArray host = QByteArray(hostField.data(), qsizetype(hostField.size())).toLower();
    const QByteArray port = ':' + QByteArray::number(_port);
    // A web page that rebinds its own name to 127.0.0.1 still sends its own name here.
    if (host != "127.0.0.1" + port && host != "localhost" + port) return _verdict = Verdict::forbidden;
    const auto target = request.target();
    const QByteArray path = QByteArray(target.data(), qsizetype(target.size())).split('?').first();
    if (path != "/stream.mjpg") return _verdict = Verdict::notFound;
    _pending = QByteArray();
    return _verdict = Verdict::stream;
}

} // namespace quenvar
