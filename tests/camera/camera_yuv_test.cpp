// The phone's JPEGs decoded to the raw layouts the camera node offers: plane order, strides, chroma
// placement and odd sizes, for each chroma sampling a JPEG may use; and the frames it must refuse.
#include "media/jpeg_to_yuv.h"

#include <QtTest>
#include <turbojpeg.h>

using namespace quenvar;

namespace {

struct Rgb {
    int r, g, b;
};
// JPEG's YCbCr (full range, BT.601).
int lumaOf(Rgb c) { return qRound(0.299 * c.r + 0.587 * c.g + 0.114 * c.b); }
int cbOf(Rgb c) { return qRound(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b); }
int crOf(Rgb c) { return qRound(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b); }

// A picture whose top rows are `top` and the rest `bottom`, split on a 16-row boundary so that no
// block mixes the two, encoded at high quality with the given chroma sampling.
QByteArray jpegOf(QSize size, int subsampling, Rgb top, Rgb bottom, int splitRow = 16)
{
    std::vector<unsigned char> rgb(size_t(size.width()) * size_t(size.height()) * 3);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const Rgb c = y < splitRow ? top : bottom;
            unsigned char *p = &rgb[(size_t(y) * size_t(size.width()) + size_t(x)) * 3];
            p[0] = uchar(c.r), p[1] = uchar(c.g), p[2] = uchar(c.b);
        }
    tjhandle handle = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long length = 0;
    tjCompress2(handle, rgb.data(), size.width(), 0, size.height(), TJPF_RGB, &out, &length, subsampling, 98, 0);
    QByteArray jpeg(reinterpret_cast<const char *>(out), qsizetype(length));
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Y, U and V of pixel (x, y) in a decoded picture.
std::array<int, 3> yuvAt(const QByteArray &frame, RawFormat format, QSize size, int x, int y)
{
    const auto *p = reinterpret_cast<const unsigned char *>(frame.constData());
    const int w = size.width(), h = size.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (format == RawFormat::i420)
        return {p[y * w + x], p[w * h + (y / 2) * cw + x / 2], p[w * h + cw * ch + (y / 2) * cw + x / 2]};
    if (format == RawFormat::nv12)
        return {p[y * w + x], p[w * h + (y / 2) * cw * 2 + (x / 2) * 2], p[w * h + (y / 2) * cw * 2 + (x / 2) * 2 + 1]};
    if (format == RawFormat::bgrx) {
        const unsigned char *px = p + (y * w + x) * 4;
        const Rgb c{px[2], px[1], px[0]};
        return {lumaOf(c), cbOf(c), crOf(c)};
    }
    const unsigned char *pair = p + y * cw * 4 + (x / 2) * 4;
    return {pair[x % 2 ? 2 : 0], pair[1], pair[3]};
}

} // namespace

class CameraYuvTest : public QObject {
    Q_OBJECT
private slots:
    void decode_eachSamplingToEachLayout_data()
    {
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        const struct {
            const char *name;
            int subsampling;
        } samplings[] = {{"420", TJSAMP_420}, {"422", TJSAMP_422}, {"444", TJSAMP_444}, {"gray", TJSAMP_GRAY}};
        for (const auto &s : samplings)
            for (const QSize size : {QSize(64, 48), QSize(37, 35)}) {
                const QByteArray tag = QByteArray(s.name) + " " + QByteArray::number(size.width()) + "x" +
                                       QByteArray::number(size.height());
                QTest::newRow(tag + " i420") << s.subsampling << int(RawFormat::i420) << size;
                QTest::newRow(tag + " yuy2") << s.subsampling << int(RawFormat::yuy2) << size;
                QTest::newRow(tag + " nv12") << s.subsampling << int(RawFormat::nv12) << size;
                QTest::newRow(tag + " bgrx") << s.subsampling << int(RawFormat::bgrx) << size;
            }
    }
    void decode_eachSamplingToEachLayout()
    {
        QFETCH(int, subsampling);
        QFETCH(int, format);
        QFETCH(QSize, size);
        const auto layout = RawFormat(format);
        const Rgb red{220, 30, 40}, blue{20, 60, 200};
        const QByteArray jpeg = jpegOf(size, subsampling, red, blue);
        JpegToYuv decoder;
        QCOMPARE(decoder.imageSize(jpeg), std::optional<QSize>(size));
        QByteArray frame(JpegToYuv::frameBytes(layout, size), '\x01');
        QVERIFY(decoder.decode(jpeg, layout, size, reinterpret_cast<unsigned char *>(frame.data()), frame.size()));

        const bool gray = subsampling == TJSAMP_GRAY;
        // Corners of each half, the last column and row included (odd sizes end in half a pair).
        const QList<std::pair<QPoint, Rgb>> probes{{{0, 0}, red},
                                                   {{size.width() - 1, 15}, red},
                                                   {{0, 16}, blue},
                                                   {{size.width() - 1, size.height() - 1}, blue}};
        for (const auto &[at, colour] : probes) {
            const auto [y, u, v] = yuvAt(frame, layout, size, at.x(), at.y());
            const int wantY = gray ? qRound(0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b) : lumaOf(colour);
            const int wantU = gray ? 128 : cbOf(colour), wantV = gray ? 128 : crOf(colour);
            const QByteArray where = QByteArray::number(at.x()) + "," + QByteArray::number(at.y());
            QVERIFY2(qAbs(y - wantY) <= 4, where + " Y " + QByteArray::number(y) + " want " + QByteArray::number(wantY));
            QVERIFY2(qAbs(u - wantU) <= 4, where + " U " + QByteArray::number(u) + " want " + QByteArray::number(wantU));
            QVERIFY2(qAbs(v - wantV) <= 4, where + " V " + QByteArray::number(v) + " want " + QByteArray::number(wantV));
        }
    }

    void decode_refusesWhatItCannotDeliver()
    {
        const QSize size(64, 48);
        const QByteArray jpeg = jpegOf(size, TJSAMP_420, {255, 255, 255}, {0, 0, 0});
        JpegToYuv decoder;
        QByteArray frame(JpegToYuv::frameBytes(RawFormat::i420, size), 0);
        auto *out = reinterpret_cast<unsigned char *>(frame.data());
        // The consumer agreed on another size (the phone changed resolution since).
        QVERIFY(!decoder.decode(jpeg, RawFormat::i420, QSize(32, 24), out, frame.size()));
        // A buffer too small for the picture.
        QVERIFY(!decoder.decode(jpeg, RawFormat::i420, size, out, frame.size() - 1));
        // Not a JPEG, an empty frame, a JPEG cut after its header.
        QVERIFY(!decoder.decode(QByteArray("not a jpeg at all"), RawFormat::yuy2, size, out, frame.size()));
        QVERIFY(!decoder.decode(QByteArray(), RawFormat::yuy2, size, out, frame.size()));
        QVERIFY(!decoder.imageSize(QByteArray("\xff\xd8\xff", 3)));
        // And it still decodes the next good one.
        QVERIFY(decoder.decode(jpeg, RawFormat::i420, size, out, frame.size()));
        QCOMPARE(int(uchar(frame.at(0))), 255);
    }
};

QTEST_GUILESS_MAIN(CameraYuvTest)
#include "camera_yuv_test.moc"
