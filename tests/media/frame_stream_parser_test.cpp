// The frame stream parser against literal bytes: records, splits, bounds and the discard rule.
#include "media/frame_stream_parser.h"

#include <QtTest>

using quenvar::FrameStreamParser;

namespace {

// Apart from record() so that a row can announce a length with no matching payload behind it, such
// as 0 or 5242881.
QByteArray lengthField(quint32 length)
{
    // The conversion to char keeps the low 8 bits of each shift, so 5242881 (0x00500001) becomes
    // 00 50 00 01.
    const char b[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(b, 4);
}

QByteArray record(const QByteArray &payload)
{
    return lengthField(quint32(payload.size())) + payload;
}

using Chunks = QList<QByteArray>;
using Frames = QList<QByteArray>;
using Lengths = QList<qint64>;

} // namespace

// Qt Test pairs chunks_data() with chunks() by name and runs the latter once per row, each time
// with a new parser, so no held bytes pass from row to row.
class FrameStreamParserTest : public QObject {
    Q_OBJECT
private slots:
    // Each row: the chunks as the connection delivers them, the frames that come out in order, and
    // the invalid lengths reported along the way.
    void chunks_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Frames>("frames");
        QTest::addColumn<Lengths>("invalid");

        const QByteArray a = QByteArray::fromHex("ffd8ffe000104a464946ffd9");
        const QByteArray b("\x01", 1);
        // 300 is 00 00 01 2C as a length, so two of its bytes are nonzero and their order matters.
        const QByteArray c(300, 'c');

        QTest::newRow("three records in one chunk")
            << Chunks{record(a) + record(b) + record(c)} << Frames{a, b, c} << Lengths{};
        QTest::newRow("length 0 is invalid") << Chunks{lengthField(0) + record(a)} << Frames{} << Lengths{0};
        // One more than the payload largestFrame() gets through, so the two tests pin the limit
        // from both sides.
        QTest::newRow("length 5242881 is invalid")
            << Chunks{lengthField(5'242'881) + record(a)} << Frames{} << Lengths{5'242'881};
        // Lengths holds qint64 because this value would turn into -1 in a signed 32-bit integer.
        QTest::newRow("FF FF FF FF reads as 4294967295")
            << Chunks{QByteArray::fromHex("ffffffff") + record(a)} << Frames{} << Lengths{4'294'967'295LL};
        QTest::newRow("valid, invalid, valid: rest dropped, next chunk starts a record")
            << Chunks{record(a) + lengthField(0) + record(b), record(c)} << Frames{a, c} << Lengths{0};
        // 00 50 and 00 01 join to 0x00500001. The discard takes record(a), which shares the second
        // chunk, but not record(b) in the third.
        QTest::newRow("invalid length split over two chunks")
            << Chunks{QByteArray::fromHex("0050"), QByteArray::fromHex("0001") + record(a), record(b)} << Frames{b}
            << Lengths{5'242'881};
        // The first 100 bytes of record(c) are its 4 length bytes and 96 of the payload; the other
        // 204 come with the next chunk.
        QTest::newRow("record then a partial one held for later")
            << Chunks{record(a) + record(c).left(100), record(c).mid(100)} << Frames{a, c} << Lengths{};
        QTest::newRow("empty chunk changes nothing") << Chunks{QByteArray(), record(b)} << Frames{b} << Lengths{};
    }

    void chunks()
    {
        QFETCH(Chunks, chunks);
        QFETCH(Frames, frames);
        QFETCH(Lengths, invalid);
        FrameStreamParser parser;
        Frames got;
        Lengths gotInvalid;
        for (const QByteArray &chunk : chunks) {
            auto out = parser.feed(chunk);
            got += out.frames;
            // One feed reports at most one invalid length. Frames and lengths are gathered apart,
            // so a row doesn't check their order relative to each other.
            if (out.invalidLength) gotInvalid.append(qint64(*out.invalidLength));
        }
        QCOMPARE(got, frames);
        QCOMPARE(gotInvalid, invalid);
    }

    // A record cut at any byte, inside the length field too, and byte by byte: one frame, equal.
    void everySplit()
    {
        const QByteArray payload = QByteArray::fromHex("ffd8ffdb0043000302020302020303030304");
        const QByteArray bytes = record(payload);
        // The bounds are inclusive: cut 0 makes the first view empty, and a cut at the full size
        // makes the second one empty.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            FrameStreamParser parser;
            auto first = parser.feed(QByteArrayView(bytes).first(cut));
            auto second = parser.feed(QByteArrayView(bytes).sliced(cut));
            const Frames got = first.frames + second.frames;
            QVERIFY2(got == Frames{payload}, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(parser.pendingBytes(), 0);
        }
        FrameStreamParser parser;
        Frames got;
        // The view points at the loop's own copy of the byte, which is gone after this pass, so
        // the parser has to copy what it holds back.
        for (char byte : bytes) got += parser.feed(QByteArrayView(&byte, 1)).frames;
        QCOMPARE(got, Frames{payload});
    }

    // The largest frame is accepted; it arrives in 64 KiB pieces and comes out whole, in a buffer
    // of exactly its size.
    void largestFrame()
    {
        QByteArray payload(5'242'880, Qt::Uninitialized);
        // The pattern repeats only every 256 bytes, so a shift by a few bytes, such as the length
        // field's 4, would show in the comparison.
        for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
        const QByteArray bytes = record(payload);
        FrameStreamParser parser;
        Frames got;
        for (qsizetype at = 0; at < bytes.size(); at += 65'536) {
            // The record is 5242884 bytes: 80 full pieces and a last one of 4, which the minimum
            // keeps inside the view.
            auto out = parser.feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(65'536, bytes.size() - at)));
            QVERIFY(!out.invalidLength);
            got += out.frames;
        }
        QCOMPARE(got.size(), 1);
        QVERIFY(got.first() == payload);
        QCOMPARE(got.first().capacity(), payload.size());
    }
};

QTEST_APPLESS_MAIN(FrameStreamParserTest)
#include "frame_stream_parser_test.moc"
