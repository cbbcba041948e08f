// The MJPEG server read by real clients: a QTcpSocket that looks at the raw response bytes, and
// ffmpeg as an MJPEG consumer that must get back exactly the frames sent.
#include "media/mjpeg_server.h"
#include "support/jpeg_frames.h"
#include "doubles/held_port.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace quenvar;

namespace {

// The server's port, picked once; "PORT" in a request or URL below stands for it.
quint16 serverPort()
{
    static const quint16 port = test::freeTcpPort();
    return port;
}
QByteArray atPort(QByteArray text) { return text.replace("PORT", QByteArray::number(serverPort())); }
QString atPort(QString text) { return text.replace(QStringLiteral("PORT"), QString::number(serverPort())); }

const QByteArray kHead = "HTTP/1.1 200 OK\r\n"
                         "cache-control: no-cache\r\n"
                         "connection: close\r\n"
                         "content-type: multipart/x-mixed-replace; boundary=frame\r\n"
                         "\r\n";

// One part of the multipart body: 57 + d + n bytes.
QByteArray part(const QByteArray &frame)
{
    return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(frame.size()) + "\r\n\r\n" +
           frame + "\r\n";
}

// The advance-headers form: a part's header block, without Content-Length, goes out ahead of its frame.
const QByteArray kHeaderBlock = "--frame\r\nContent-Type: image/jpeg\r\n\r\n";
const QByteArray kAdvanceTarget = "/stream.mjpg?advance_headers=1";
// The address the window's OBS guide gives.
const QString kObsUrl = QStringLiteral("http://127.0.0.1:PORT/stream.mjpg?advance_headers=1");

QByteArray jpegOf(QColor colour, int width, int height) { return quenvar::test::solidJpeg(width, height, colour); }

QByteArray frameOf(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(seed + i * 13);
    return bytes;
}

QByteArray get(const QByteArray &target, const QByteArray &host = "127.0.0.1:PORT")
{
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    if (!host.isEmpty()) request += "Host: " + host + "\r\n";
    return atPort(request + "User-Agent: test\r\n\r\n");
}

std::unique_ptr<QTcpSocket> connectClient()
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, serverPort());
    socket->waitForConnected(3000);
    return socket;
}

// Reads until `count` bytes are there, running the event loop so the server can work.
QByteArray readExactly(QTcpSocket &socket, qsizetype count, int timeoutMs = 5000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < count && t.elapsed() < timeoutMs) {
        got += socket.read(count - got.size());
        if (got.size() < count) QTest::qWait(1);
    }
    return got;
}

// Splits a multipart body into the frames of its parts, using each part's Content-Length.
QList<QByteArray> framesIn(const QByteArray &body)
{
    QList<QByteArray> frames;
    qsizetype at = 0;
    while (true) {
        const qsizetype lengthAt = body.indexOf("Content-Length: ", at);
        if (lengthAt < 0) break;
        const qsizetype lineEnd = body.indexOf("\r\n\r\n", lengthAt);
        if (lineEnd < 0) break;
        const qsizetype n = body.mid(lengthAt + 16, lineEnd - lengthAt - 16).toLongLong();
        if (lineEnd + 4 + n + 2 > body.size()) break;
        frames.append(body.mid(lineEnd + 4, n));
        at = lineEnd + 4 + n + 2;
    }
    return frames;
}

} // namespace

class MjpegServerTest : public QObject {
    Q_OBJECT
    qint64 seq = 0; // of the last frame pushed
    std::unique_ptr<MjpegServer> server;
    QStringList logs;

    void publish(const QByteArray &frame)
    {
        server->push(frame, ++seq);
    }

    // A client whose stream head has arrived.
    std::unique_ptr<QTcpSocket> streamingClient()
    {
        auto c = connectClient();
        c->write(get("/stream.mjpg"));
        const QByteArray head = readExactly(*c, kHead.size());
        if (head != kHead) qWarning() << "unexpected head" << head;
        return c;
    }

private slots:
    void init()
    {
        seq = 0;
        logs.clear();
        server = std::make_unique<MjpegServer>();
        QObject::connect(server.get(), &MjpegServer::logLine, [this](const QString &t) { logs.append(t); });
        server->listen(serverPort());
    }
    void cleanup()
    {
        server->shutDown();
        server.reset();
    }

    void headThenOnePartPerFrame_byteForByte()
    {
        auto c = connectClient();
        c->write(get("/stream.mjpg"));
        QCOMPARE(readExactly(*c, kHead.size()), kHead);
        QCOMPARE(logs, QStringList{QStringLiteral("preview http client conectado")});
        // No frame yet: no body bytes.
        QTest::qWait(50);
        QCOMPARE(c->bytesAvailable(), 0);

        const QByteArray f1 = frameOf(123'456, 'j');
        QCOMPARE(part(f1).size(), 57 + 6 + 123'456);
        QVERIFY(part(f1).contains("\r\nContent-Length: 123456\r\n\r\n"));
        publish(f1);
        QByteArray body = readExactly(*c, part(f1).size());
        QCOMPARE(body, part(f1));
        // No closing delimiter, and the same frame is not sent twice.
        QTest::qWait(80);
        QCOMPARE(c->bytesAvailable(), 0);

        // Three frames: the body is exactly their three parts, in order.
        const QByteArray f2 = frameOf(10, 'k');
        const QByteArray f3 = frameOf(4000, 'l');
        publish(f2);
        body += readExactly(*c, part(f2).size());
        publish(f3);
        body += readExactly(*c, part(f3).size());
        QCOMPARE(body, part(f1) + part(f2) + part(f3));
        QCOMPARE(framesIn(body), (QList<QByteArray>{f1, f2, f3}));
        QTest::qWait(50);
        QCOMPARE(c->bytesAvailable(), 0);
    }

    // The form for Chromium: the first header block comes with the head, and each frame is followed at
    // once by the next part's header block, so a part is complete as soon as its frame has arrived.
    void advanceHeaders_headerBlockAheadOfEachFrame_byteForByte()
    {
        auto c = connectClient();
        c->write(get(kAdvanceTarget));
        QCOMPARE(readExactly(*c, kHead.size() + kHeaderBlock.size()), kHead + kHeaderBlock);
        QCOMPARE(logs, QStringList{QStringLiteral("preview http client conectado")});
        QTest::qWait(50);
        QCOMPARE(c->bytesAvailable(), 0);

        QByteArray body = kHeaderBlock;
        const QList<QByteArray> frames{frameOf(123'456, 'a'), frameOf(10, 'b'), frameOf(4000, 'c')};
        for (const QByteArray &frame : frames) {
            publish(frame);
            // Frame, CRLF and the next header block, all before anything else is published.
            const QByteArray expected = frame + "\r\n" + kHeaderBlock;
            QCOMPARE(readExactly(*c, expected.size()), expected);
            body += expected;
            QTest::qWait(40);
            QCOMPARE(c->bytesAvailable(), 0);
        }
        QCOMPARE(body, kHeaderBlock + frames[0] + "\r\n" + kHeaderBlock + frames[1] + "\r\n" + kHeaderBlock +
                           frames[2] + "\r\n" + kHeaderBlock);
    }

    // Each row: the request bytes and the status line of the answer (200: the stream with
    // Content-Length; "200 ahead": the advance-headers form).
    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("query ignored") << get("/stream.mjpg?cache=1&x=y") << QByteArray("200");
        QTest::newRow("advance headers") << get(kAdvanceTarget) << QByteArray("200 ahead");
        QTest::newRow("advance headers among other parameters")
            << get("/stream.mjpg?x=1&advance_headers=1&y") << QByteArray("200 ahead");
        QTest::newRow("advance headers, other value") << get("/stream.mjpg?advance_headers=0") << QByteArray("200");
        QTest::newRow("localhost host") << get("/stream.mjpg", "localhost:PORT") << QByteArray("200");
        QTest::newRow("method not examined") << QByteArray("POST /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n")
                                             << QByteArray("200");
        QTest::newRow("capital letters") << get("/STREAM.MJPG") << QByteArray("404");
        QTest::newRow("trailing slash") << get("/stream.mjpg/") << QByteArray("404");
        QTest::newRow("root") << get("/") << QByteArray("404");
        QTest::newRow("other host (rebound name)") << get("/stream.mjpg", "evil.example:PORT") << QByteArray("403");
        QTest::newRow("host without port") << get("/stream.mjpg", "127.0.0.1") << QByteArray("403");
        QTest::newRow("no host") << QByteArray("GET /stream.mjpg HTTP/1.0\r\n\r\n") << QByteArray("403");
        QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << QByteArray("400");
        QTest::newRow("two Host fields") << QByteArray("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                                       "Host: evil.example:PORT\r\n\r\n")
                                         << QByteArray("400");
        QTest::newRow("two equal Host fields")
            << QByteArray("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nHost: 127.0.0.1:PORT\r\n\r\n")
            << QByteArray("400");
        // An absolute target names the host itself; it counts instead of the Host field.
        QTest::newRow("absolute form") << get("http://127.0.0.1:PORT/stream.mjpg") << QByteArray("200");
        QTest::newRow("absolute form, localhost, advance headers")
            << get("http://localhost:PORT/stream.mjpg?advance_headers=1", "evil.example:PORT") << QByteArray("200 ahead");
        QTest::newRow("absolute form, scheme in capitals") << get("HTTP://127.0.0.1:PORT/stream.mjpg") << QByteArray("200");
        QTest::newRow("absolute form, other host") << get("http://evil.example:PORT/stream.mjpg") << QByteArray("403");
        QTest::newRow("absolute form, other port") << get("http://127.0.0.1/stream.mjpg") << QByteArray("403");
        QTest::newRow("absolute form with a user") << get("http://me@127.0.0.1:PORT/stream.mjpg") << QByteArray("400");
        QTest::newRow("absolute form, root") << get("http://127.0.0.1:PORT") << QByteArray("404");
        QTest::newRow("absolute form, https") << get("https://127.0.0.1:PORT/stream.mjpg") << QByteArray("404");
        QTest::newRow("head over the limit")
            << QByteArray("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nX-Pad: " + QByteArray(10'000, 'p') +
                          "\r\n\r\n")
            << QByteArray("400");
    }
    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        request = atPort(request);
        auto c = connectClient();
        // Sent in two pieces: the head may arrive in any number of reads.
        c->write(request.left(7));
        c->flush();
        QTest::qWait(10);
        c->write(request.mid(7));
        const QByteArray frame = frameOf(5000, 'q');
        if (status == "200") {
            QCOMPARE(readExactly(*c, kHead.size()), kHead);
            publish(frame);
            QCOMPARE(readExactly(*c, part(frame).size()), part(frame));
            return;
        }
        if (status == "200 ahead") {
            QCOMPARE(readExactly(*c, kHead.size() + kHeaderBlock.size()), kHead + kHeaderBlock);
            publish(frame);
            const QByteArray expected = frame + "\r\n" + kHeaderBlock;
            QCOMPARE(readExactly(*c, expected.size()), expected);
            return;
        }
        // Answered at once, with an empty body, and closed.
        QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
        const QByteArray response = c->readAll();
        QVERIFY2(response.startsWith("HTTP/1.1 " + status + ' '), response.constData());
        QVERIFY(response.contains("\r\ncontent-length: 0\r\n"));
        QVERIFY(response.endsWith("\r\n\r\n"));
        QVERIFY(logs.isEmpty());
    }

    // Each new frame goes out inside its publish call, as soon as the previous part has drained: no
    // polling, no fixed gap. Read without running the event loop, so no timer of the server can fire.
    void newFrameGoesOutAtOnce_noPollingNoGap()
    {
        auto c = streamingClient();
        for (char n = '1'; n <= '4'; ++n) {
            const QByteArray frame = frameOf(1000, n);
            publish(frame);
            QByteArray got;
            while (got.size() < part(frame).size() && c->waitForReadyRead(1000)) got += c->readAll();
            QCOMPARE(got, part(frame));
        }
        QTest::qWait(50);
        QCOMPARE(c->bytesAvailable(), 0);
    }

    // A client that reads nothing holds at most one part here and skips frames; a client that keeps
    // up beside it gets every frame; closing one leaves the other streaming. The 1 MB frames go to
    // the sockets in pieces, and both get them whole.
    void slowAndFastClients()
    {
        auto slow = streamingClient();
        slow->setReadBufferSize(4096); // Qt stops taking its bytes off the kernel
        auto fast = streamingClient();
        QByteArray fastBody;
        connect(fast.get(), &QTcpSocket::readyRead, this, [&] { fastBody += fast->readAll(); });

        QList<QByteArray> sent;
        qint64 mostPending = 0;
        for (int i = 0; i < 25; ++i) {
            sent.append(frameOf(1'000'000, char('a' + i)));
            publish(sent.last());
            // The next frame once the fast client has this one: it must get every frame.
            QTRY_COMPARE(framesIn(fastBody).size(), sent.size());
            for (qint64 pending : server->pendingBytesPerClient()) mostPending = std::max(mostPending, pending);
        }
        QVERIFY(framesIn(fastBody) == sent);
        QVERIFY(mostPending > 0); // the slow one did fall behind
        QVERIFY(mostPending <= part(sent.last()).size());

        // Once it reads again it ends on the newest frame, having skipped most.
        slow->setReadBufferSize(0);
        QByteArray slowBody;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000 && (framesIn(slowBody).isEmpty() || framesIn(slowBody).last() != sent.last())) {
            QTest::qWait(10);
            slowBody += slow->readAll();
        }
        const QList<QByteArray> slowFrames = framesIn(slowBody);
        QVERIFY(!slowFrames.isEmpty());
        QVERIFY(slowFrames.last() == sent.last());
        QVERIFY(slowFrames.size() < sent.size() / 2);

        slow->abort();
        QTRY_COMPARE(server->pendingBytesPerClient().size(), 1); // seen to go with no frame to send
        const QByteArray after = frameOf(2000, 'z');
        publish(after);
        QTRY_VERIFY(framesIn(fastBody).size() == sent.size() + 1);
        QCOMPARE(framesIn(fastBody).last(), after);
    }

    // A request head must be complete within its time (here a short one): a connection that sends
    // nothing and one that sends a byte every tenth of it are both closed after about that time; a
    // reader that connected beside them streams on.
    void headTimeout_idleAndSlowConnectionsClosed()
    {
        constexpr int headMs = 500;
        server->shutDown();
        server = std::make_unique<MjpegServer>(nullptr, std::chrono::milliseconds(headMs));
        server->listen(serverPort());
        auto reader = streamingClient();
        QByteArray readerBody;
        connect(reader.get(), &QTcpSocket::readyRead, this, [&] { readerBody += reader->readAll(); });
        QElapsedTimer clock;
        clock.start();
        auto idle = connectClient();
        auto slow = connectClient();
        const QByteArray request = get("/stream.mjpg");
        qsizetype sent = 0;
        qint64 idleClosedAt = -1, slowClosedAt = -1;
        while (clock.elapsed() < 4 * headMs && (idleClosedAt < 0 || slowClosedAt < 0)) {
            if (slowClosedAt < 0 && sent <= clock.elapsed() / (headMs / 10)) slow->write(request.mid(sent++, 1));
            QTest::qWait(5);
            if (idleClosedAt < 0 && idle->state() == QAbstractSocket::UnconnectedState) idleClosedAt = clock.elapsed();
            if (slowClosedAt < 0 && slow->state() == QAbstractSocket::UnconnectedState) slowClosedAt = clock.elapsed();
        }
        QVERIFY2(idleClosedAt >= headMs * 9 / 10 && idleClosedAt < headMs * 3, QByteArray::number(idleClosedAt));
        QVERIFY2(slowClosedAt >= headMs * 9 / 10 && slowClosedAt < headMs * 3, QByteArray::number(slowClosedAt));
        QVERIFY(sent >= 5 && sent < request.size()); // it was still sending its head

        const QByteArray frame = frameOf(3000, 'r');
        publish(frame);
        QTRY_COMPARE(readerBody, part(frame));
    }

    // At most kMaxConnections at once. A flood of connections that never send a request head does
    // not keep a reader out: the oldest of them gives way to each newcomer, and a reader arriving
    // meanwhile is answered and streams within a second. Readers already streaming are never closed
    // for a newcomer: with that many of them, the newcomer gets 503 (and the log says why).
    void connectionLimit_data()
    {
        QTest::addColumn<int>("streaming"); // readers streaming before the flood; the flood sends nothing
        QTest::newRow("idle flood: the oldest idle connection gives way") << 1;
        QTest::newRow("the limit of readers: the newcomer is refused, none closed") << MjpegServer::kMaxConnections;
    }
    void connectionLimit()
    {
        QFETCH(int, streaming);
        std::vector<std::unique_ptr<QTcpSocket>> readers;
        std::vector<QByteArray> bodies(streaming);
        for (int i = 0; i < streaming; ++i) {
            readers.push_back(streamingClient());
            connect(readers.back().get(), &QTcpSocket::readyRead, this, [&, i] { bodies[i] += readers[i]->readAll(); });
        }
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 200; ++i) flood.push_back(connectClient());
        QTest::qWait(100);

        QElapsedTimer t;
        t.start();
        auto newcomer = connectClient();
        newcomer->write(get("/stream.mjpg"));
        const QByteArray frame = frameOf(3000, 'f');
        if (streaming < MjpegServer::kMaxConnections) {
            QCOMPARE(readExactly(*newcomer, kHead.size(), 1000), kHead);
            publish(frame);
            QCOMPARE(readExactly(*newcomer, part(frame).size(), 1000), part(frame));
            QVERIFY2(t.elapsed() < 1000, qPrintable(QStringLiteral("admitted after %1 ms").arg(t.elapsed())));
            // The first of the flood went long ago; the newest 31 minus the newcomer's place wait on.
            QTRY_COMPARE(flood.front()->state(), QAbstractSocket::UnconnectedState);
            QTRY_COMPARE(std::count_if(flood.begin(), flood.end(),
                                       [](auto &c) { return c->state() == QAbstractSocket::ConnectedState; }),
                         MjpegServer::kMaxConnections - streaming - 1);
        } else {
            QTRY_COMPARE(newcomer->state(), QAbstractSocket::UnconnectedState);
            QVERIFY2(newcomer->readAll().startsWith("HTTP/1.1 503 "), "refused with 503");
            QCOMPARE(logs.last(), QStringLiteral("preview http recusado: limite de %1 conexoes").arg(MjpegServer::kMaxConnections));
            publish(frame);
        }
        for (int i = 0; i < streaming; ++i) QTRY_VERIFY(bodies[i].endsWith(part(frame)));
        for (const auto &r : readers) QCOMPARE(r->state(), QAbstractSocket::ConnectedState);
    }

#ifdef Q_OS_LINUX
    // With no descriptor left, accepting fails: the server waits instead of trying again at once (its
    // CPU stays low) and serves the waiting reader once one of its connections has closed.
    void acceptFailure_waitsWithoutSpinning()
    {
        auto first = streamingClient();
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        std::vector<int> fillers;
        const auto restore = qScopeGuard([&] {
            for (int fd : fillers) ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &saved);
        });
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        ::close(fillers.back()); // one left: for the reader's end, none for the server's
        fillers.pop_back();

        auto waiting = connectClient();
        QCOMPARE(waiting->state(), QAbstractSocket::ConnectedState);
        waiting->write(get("/stream.mjpg"));
        QTRY_VERIFY(logs.contains(QStringLiteral("preview http: sem descritores livres, novas conexoes aguardam")));
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        QTest::qWait(1500);
        ::getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const rusage &u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double cpu = seconds(after) - seconds(before);
        QVERIFY2(cpu < 0.15, qPrintable(QStringLiteral("%1 s of CPU in 1.5 s").arg(cpu)));
        QCOMPARE(waiting->bytesAvailable(), 0);

        first->abort();
        QCOMPARE(readExactly(*waiting, kHead.size()), kHead);
    }
#endif

    void shutDown_dropsEveryClientAtOnce()
    {
        auto c = streamingClient();
        publish(frameOf(100, 'c'));
        QCOMPARE(readExactly(*c, part(frameOf(100, 'c')).size()), part(frameOf(100, 'c')));
        server->shutDown();
        QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
        auto late = connectClient();
        QVERIFY(late->state() != QAbstractSocket::ConnectedState);
    }

    // A stop of the receiver closes the sink: readers stay connected, one that comes meanwhile is sent
    // no frame of the run that ended, and the next run's frames reach both.
    void sinkClosedAndOpenedAgain_readersStayForTheNextRun()
    {
        server->open();
        auto early = streamingClient();
        const QByteArray a1 = frameOf(100, 'a'), a2 = frameOf(100, 'A');
        publish(a1);
        QCOMPARE(readExactly(*early, part(a1).size()), part(a1));
        publish(a2);
        QCOMPARE(readExactly(*early, part(a2).size()), part(a2));

        server->close();
        auto late = streamingClient();
        QTest::qWait(50);
        QCOMPARE(late->bytesAvailable(), 0);
        QCOMPARE(early->bytesAvailable(), 0);

        server->open();
        seq = 0; // numbered from 1 again
        const QByteArray b = frameOf(200, 'b');
        publish(b);
        QCOMPARE(readExactly(*early, part(b).size()), part(b));
        QCOMPARE(readExactly(*late, part(b).size()), part(b));
    }

    // ffmpeg reads the stream as an MJPEG consumer and writes each JPEG it got to a file.
    void ffmpegGetsExactlyTheFramesSent()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty()) QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        QList<QByteArray> frames;
        for (int i = 0; i < 6; ++i) frames.append(jpegOf(QColor::fromHsv(i * 60, 255, 255), 320, 240));

        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(ffmpeg, {"-hide_banner", "-loglevel", "fatal", "-f", "mpjpeg", "-i",
                               atPort(QStringLiteral("http://127.0.0.1:PORT/stream.mjpg")), "-c", "copy", "-f", "image2",
                               dir.filePath(QStringLiteral("out%03d.jpg"))});
        QVERIFY(process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(server->pendingBytesPerClient().size(), 1, 10000);
        for (const QByteArray &frame : frames) {
            publish(frame);
            QTest::qWait(60); // each part drains before the next frame: every frame is delivered
        }
        QTest::qWait(200);
        server->shutDown(); // the end of the stream ends ffmpeg
        QVERIFY(process.waitForFinished(10000));

        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("out*.jpg")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), frames.size());
        for (int i = 0; i < frames.size(); ++i) {
            QFile file(dir.filePath(files[i]));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == frames[i], qPrintable(files[i]));
        }
    }

    // OBS Studio's Browser source is Chromium, which completes a part of a multipart image only once
    // the next part's header block has arrived. Through the guide's URL a lone frame (the last one
    // before the stream stops) is drawn; through the plain form it waits for the next frame.
    void chromiumDrawsALoneFrame_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("drawnAlone");
        QTest::newRow("the OBS guide's URL") << kObsUrl << true;
        QTest::newRow("plain form") << QStringLiteral("http://127.0.0.1:PORT/stream.mjpg") << false;
    }
    void chromiumDrawsALoneFrame()
    {
        QFETCH(QString, url);
        QFETCH(bool, drawnAlone);
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty()) QSKIP("needs chromium");
        QProcess browser;
        QByteArray out;
        connect(&browser, &QProcess::readyReadStandardOutput, this, [&] { out += browser.readAllStandardOutput(); });
        const auto stop = qScopeGuard([&] {
            browser.closeWriteChannel();
            if (!browser.waitForFinished(20'000)) browser.kill();
        });
        browser.start(QStringLiteral(QUENVAR_PEER_PYTHON),
                      {QStringLiteral(QUENVAR_FIXTURES_DIR "/media_chromium.py"), QStringLiteral("--url"), atPort(url)});
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("READY") || out.contains("NOBROWSER"), 60'000);
        if (out.contains("NOBROWSER")) QSKIP("chromium did not start");
        QTRY_COMPARE_WITH_TIMEOUT(server->pendingBytesPerClient().size(), 1, 10'000);
        QTRY_VERIFY(out.contains("COLOUR 0 0 0 0")); // nothing drawn yet

        // Whether the page's newest "COLOUR r g b a" line is this colour, opaque.
        const auto shows = [&](QColor want) {
            const QList<QByteArray> c = out.trimmed().split('\n').last().split(' ');
            return c.size() == 5 && qAbs(c[1].toInt() - want.red()) < 20 && qAbs(c[2].toInt() - want.green()) < 20 &&
                   qAbs(c[3].toInt() - want.blue()) < 20 && c[4].toInt() == 255;
        };
        const QColor red(220, 30, 40), green(30, 200, 60);
        publish(jpegOf(red, 64, 64));
        if (drawnAlone) {
            QTRY_VERIFY2_WITH_TIMEOUT(shows(red), out.constData(), 5000);
            publish(jpegOf(green, 64, 64));
            QTRY_VERIFY2_WITH_TIMEOUT(shows(green), out.constData(), 5000);
            return;
        }
        QTest::qWait(1500);
        QVERIFY2(out.trimmed().endsWith("COLOUR 0 0 0 0"), out.constData());
        publish(jpegOf(green, 64, 64)); // its header block completes the red part
        QTRY_VERIFY2_WITH_TIMEOUT(shows(red), out.constData(), 5000);
    }
};

QTEST_GUILESS_MAIN(MjpegServerTest)
#include "mjpeg_server_test.moc"
