// Lines written with CR LF, and the ".grf" waveform file read back with its checks.
#include "measurement/waveform_file.h"
#include "test_printers.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/fsuid.h>
#endif

using namespace pliv::measurement;

namespace {

class WaveformFile : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString &name = QStringLiteral("wave.grf")) const { return dir.filePath(name); }

    void putBytes(const QString &p, const QByteArray &bytes) const
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QByteArray bytes(const QString &p) const
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
};

// A reflectogram with distinct samples, some negative, and the given markers.
Reflectogram sample(uint16_t m1, uint16_t m2)
{
    Reflectogram r;
    for (int i = 0; i < SampleCount; ++i)
        r.v[i] = 33000 - i * 37;
    r.v[7] = -535;
    r.m1 = m1;
    r.m2 = m2;
    return r;
}

void expectSamePoints(const QList<ChartPoint> &a, const QList<ChartPoint> &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        EXPECT_EQ(a[i].label, b[i].label);
    }
}

} // namespace

TEST_F(WaveformFile, RoundTripGivesTheSameWaveformAndMarkers)
{
    const Reflectogram measured = sample(4565, 10234);
    ASSERT_EQ(writeLinesCrLf(path(), storeLines(measured), false), QString());

    const QByteArray written = bytes(path());
    EXPECT_TRUE(written.startsWith("33000\r\n32963\r\n"));
    EXPECT_TRUE(written.endsWith("\r\n4565\r\n10234\r\n"));
    EXPECT_EQ(written.count('\n'), 1026);
    EXPECT_EQ(written.count('\r'), 1026);

    const WaveformLoad load = readWaveformFile(path());
    ASSERT_EQ(load.status, WaveformLoad::Ok) << load.message.toStdString();
    EXPECT_EQ(load.lines, storeLines(measured));
    EXPECT_EQ(load.reflectogram.v, measured.v);
    EXPECT_EQ(load.reflectogram.m1, 4565);
    EXPECT_EQ(load.reflectogram.m2, 10234);

    const ReflectPlot drawn = plotReflectogram(measured, Qt::red);
    const ReflectPlot loaded = plotReflectogram(load.reflectogram, Qt::blue);
    expectSamePoints(loaded.line, drawn.line);
    expectSamePoints(loaded.marker1, drawn.marker1);
    expectSamePoints(loaded.marker2, drawn.marker2);
}

TEST_F(WaveformFile, LineBreaks)
{
    const QStringList lines = storeLines(sample(4567, 0));
    const QByteArray lf = lines.join('\n').toLatin1();
    const QByteArray crlf = lines.join("\r\n").toLatin1();
    struct Case {
        const char *what;
        QByteArray content;
        WaveformLoad::Status status;
    };
    const Case cases[] = {
        {"CR LF, final break", crlf + "\r\n", WaveformLoad::Ok},
        {"CR LF, no final break", crlf, WaveformLoad::Ok},
        {"LF, final break", lf + "\n", WaveformLoad::Ok},
        {"LF, no final break", lf, WaveformLoad::Ok},
        {"an empty line after the final break", crlf + "\r\n\r\n", WaveformLoad::DataError},
    };
    for (const Case &c : cases) {
        putBytes(path(), c.content);
        const WaveformLoad load = readWaveformFile(path());
        EXPECT_EQ(load.status, c.status) << c.what;
        if (c.status == WaveformLoad::Ok) {
            EXPECT_EQ(load.lines, lines) << c.what;
            EXPECT_EQ(load.reflectogram.m1, 4567) << c.what;
        }
    }
}

// What a measurement saves loads again, also with a marker the chart cannot draw: from 10235
// on a marker rounds past sample 1023 and is kept in the file and the store but not drawn.
TEST_F(WaveformFile, MarkersPastTheTraceRoundTrip)
{
    struct Case {
        uint16_t m1, m2;
        bool drawn1, drawn2;
    };
    const Case cases[] = {
        {10234, 10235, true, false}, // the last sample, then the first raw value past it
        {10235, 10240, false, false},
        {65535, 0, false, true},     // the largest raw value a meter sends
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.m1 << " " << c.m2);
        const Reflectogram measured = sample(c.m1, c.m2);
        ASSERT_EQ(writeLinesCrLf(path(), storeLines(measured), false), QString());

        const WaveformLoad load = readWaveformFile(path());
        ASSERT_EQ(load.status, WaveformLoad::Ok) << load.message.toStdString();
        EXPECT_EQ(load.reflectogram.v, measured.v);
        EXPECT_EQ(load.reflectogram.m1, c.m1);
        EXPECT_EQ(load.reflectogram.m2, c.m2);
        EXPECT_EQ(storeLines(load.reflectogram), storeLines(measured)) << "saved again unchanged";

        const ReflectPlot drawn = plotReflectogram(measured, Qt::red);
        const ReflectPlot loaded = plotReflectogram(load.reflectogram, Qt::blue);
        EXPECT_EQ(loaded.marker1.size(), c.drawn1 ? 1 : 0);
        EXPECT_EQ(loaded.marker2.size(), c.drawn2 ? 1 : 0);
        expectSamePoints(loaded.line, drawn.line);
        expectSamePoints(loaded.marker1, drawn.marker1);
        expectSamePoints(loaded.marker2, drawn.marker2);
    }
}

TEST_F(WaveformFile, WrongLineCountIsAFileDataError)
{
    const QStringList lines = storeLines(sample(100, 200));
    const QStringList cases[] = {lines.mid(0, 1025), lines + QStringList{"0"}, placeholderLines(), {}};
    for (const QStringList &content : cases) {
        ASSERT_EQ(writeLinesCrLf(path(), content, false), QString());
        const WaveformLoad load = readWaveformFile(path());
        EXPECT_EQ(load.status, WaveformLoad::DataError) << content.size();
        EXPECT_EQ(load.message, "File data error.");
        EXPECT_EQ(load.lines, content) << "the lines read are kept";
    }
}

// A file of up to 16 MiB is read (and refused for its line count); one byte more is not read at all.
TEST_F(WaveformFile, FilesOverSixteenMebibytesAreNotRead)
{
    constexpr qsizetype limit = 16 * 1024 * 1024;
    for (qsizetype size : {limit, limit + 1}) {
        putBytes(path(), QByteArray(size, '7'));
        const WaveformLoad load = readWaveformFile(path());
        EXPECT_EQ(load.status, WaveformLoad::DataError) << size;
        EXPECT_EQ(load.message, "File data error.");
        EXPECT_EQ(load.lines.size(), size == limit ? 1 : 0) << size;
    }
#ifdef Q_OS_UNIX
    // A source that does not tell its size is read only up to just past the limit.
    const WaveformLoad endless = readWaveformFile(QStringLiteral("/dev/zero"));
    EXPECT_EQ(endless.status, WaveformLoad::DataError);
    EXPECT_TRUE(endless.lines.isEmpty());
#endif
}

TEST_F(WaveformFile, LineThatIsNotAnInteger)
{
    const QStringList good = storeLines(sample(100, 200));
    const QString bad[] = {"abc", " 12", "12 ", "+5", "", "1.5", "1,5", "--1", "-", "0x10", "99999999999"};
    for (const QString &text : bad) {
        QStringList lines = good;
        lines[300] = text;
        ASSERT_EQ(writeLinesCrLf(path(), lines, false), QString());
        const WaveformLoad load = readWaveformFile(path());
        EXPECT_EQ(load.status, WaveformLoad::ConversionError) << text.toStdString();
        EXPECT_TRUE(load.message.startsWith('"' + text + "\" is not a valid integer value"))
            << load.message.toStdString();
        EXPECT_EQ(load.lines, lines);
    }
}

TEST_F(WaveformFile, LongBadLineIsQuotedShort)
{
    QStringList lines = storeLines(sample(100, 200));
    lines[0] = QString(100000, 'x');
    ASSERT_EQ(writeLinesCrLf(path(), lines, false), QString());
    const WaveformLoad load = readWaveformFile(path());
    EXPECT_EQ(load.status, WaveformLoad::ConversionError);
    EXPECT_LT(load.message.size(), 100);
}

TEST_F(WaveformFile, MarkerValues)
{
    struct Case {
        QString m1, m2;
        WaveformLoad::Status status;
    };
    const Case cases[] = {
        {"0", "10234", WaveformLoad::Ok},
        {"10235", "0", WaveformLoad::Ok}, // a meter's value past the trace: kept, not drawn
        {"0", "65535", WaveformLoad::Ok},
        {"65536", "0", WaveformLoad::DataError},
        {"-5", "-1", WaveformLoad::Ok}, // both round to sample 0
        {"0", "-6", WaveformLoad::DataError},
        {"-10", "0", WaveformLoad::DataError},
        {"-2147483648", "0", WaveformLoad::DataError},
        {"x", "0", WaveformLoad::ConversionError},
    };
    for (const Case &c : cases) {
        QStringList lines = storeLines(sample(0, 0));
        lines[1024] = c.m1;
        lines[1025] = c.m2;
        ASSERT_EQ(writeLinesCrLf(path(), lines, false), QString());
        const WaveformLoad load = readWaveformFile(path());
        EXPECT_EQ(load.status, c.status) << c.m1.toStdString() << " " << c.m2.toStdString();
        if (c.status == WaveformLoad::DataError) {
            EXPECT_EQ(load.message, "File data error.");
        }
    }
}

TEST_F(WaveformFile, MarkerHeightComesFromItsSampleLine)
{
    struct Case {
        QString marker;
        int index;
    };
    for (const Case &c : {Case{"4567", 457}, Case{"-5", 0}}) {
        QStringList lines = storeLines(sample(0, 0));
        lines[1024] = c.marker;
        lines[c.index] = "-123"; // line index + 1 of the file
        ASSERT_EQ(writeLinesCrLf(path(), lines, false), QString());
        const WaveformLoad load = readWaveformFile(path());
        ASSERT_EQ(load.status, WaveformLoad::Ok) << c.marker.toStdString();
        EXPECT_EQ(storeLines(load.reflectogram)[1024], c.marker) << "saved again unchanged";
        const ReflectPlot plot = plotReflectogram(load.reflectogram, Qt::blue);
        ASSERT_EQ(plot.marker1.size(), 1);
        EXPECT_EQ(plot.marker1[0].x, c.index);
        EXPECT_EQ(plot.marker1[0].y, -123);
        EXPECT_EQ(plot.marker1[0].label, c.marker) << "the label shows the raw value";
    }
}

TEST_F(WaveformFile, MissingFileIsAFileError)
{
    const WaveformLoad load = readWaveformFile(path("absent.grf"));
    EXPECT_EQ(load.status, WaveformLoad::FileError);
    EXPECT_FALSE(load.message.isEmpty());
    EXPECT_TRUE(load.lines.isEmpty());
}

TEST_F(WaveformFile, WriteToAMissingFolderReportsTheError)
{
    const QString p = dir.filePath("no/such/folder/wave.grf");
    for (bool append : {false, true}) {
        EXPECT_FALSE(writeLinesCrLf(p, {"1"}, append).isEmpty()) << append;
        EXPECT_FALSE(QFile::exists(p));
    }
}

TEST_F(WaveformFile, AppendKeepsAndReplaceReplaces)
{
    ASSERT_EQ(writeLinesCrLf(path("log.txt"), {"first"}, true), QString()); // created when missing
    ASSERT_EQ(writeLinesCrLf(path("log.txt"), {"second", "third"}, true), QString());
    EXPECT_EQ(bytes(path("log.txt")), "first\r\nsecond\r\nthird\r\n");

    ASSERT_EQ(writeLinesCrLf(path("log.txt"), {"new"}, false), QString());
    EXPECT_EQ(bytes(path("log.txt")), "new\r\n");
}

#ifdef Q_OS_LINUX
// File permissions are checked as for an ordinary user while this lives, even when the tests run
// as root: this thread's filesystem user becomes "nobody", which also drops root's right to
// ignore permissions. Without root nothing changes: the permissions already apply.
class OrdinaryUser {
public:
    OrdinaryUser()
    {
        if (geteuid() != 0)
            return;
        setfsuid(Nobody);
        changed_ = true;
        ok_ = setfsuid(Nobody) == int(Nobody); // returns the filesystem user now in force
    }
    ~OrdinaryUser()
    {
        if (changed_)
            setfsuid(0);
    }
    bool ok() const { return ok_; }

private:
    static constexpr uid_t Nobody = 65534;
    bool changed_ = false;
    bool ok_ = true;
};

TEST_F(WaveformFile, ReplaceInAFolderThatTakesNoNewFile)
{
    // The file may be written but its folder takes no new file, so no temporary can be made
    // beside it: the file is rewritten where it is.
    const QString folder = dir.filePath("read-only");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString p = folder + "/wave.grf";
    ASSERT_EQ(writeLinesCrLf(p, {"old", "and", "longer"}, false), QString());
    const auto all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto exec = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const auto write = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), all | exec | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(p, all | write));
    ASSERT_TRUE(QFile::setPermissions(folder, all | exec));
    QString error;
    {
        OrdinaryUser user;
        ASSERT_TRUE(user.ok());
        QFile probe(folder + "/probe");
        ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the folder still takes new files";
        error = writeLinesCrLf(p, {"new"}, false);
    }
    QFile::setPermissions(folder, all | exec | QFile::WriteOwner);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(bytes(p), "new\r\n");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"wave.grf"});
}

// The address space of this process may grow by at most `headroom` bytes while this lives, so a
// larger buffer cannot be had at all, even one never written to.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        QFile statm(QStringLiteral("/proc/self/statm")); // first field: pages mapped now
        if (!statm.open(QIODevice::ReadOnly) || getrlimit(RLIMIT_AS, &saved_) != 0)
            return;
        const rlim_t mapped = statm.readAll().split(' ').front().toULongLong() * rlim_t(sysconf(_SC_PAGESIZE));
        rlimit limit = saved_;
        limit.rlim_cur = mapped + headroom;
        ok_ = mapped > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (ok_)
            setrlimit(RLIMIT_AS, &saved_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST_F(WaveformFile, ReadingTakesNoMoreMemoryThanTheFileHolds)
{
    // A waveform file of some 8 KB, and a file just over the 16 MiB cap (sparse: it takes no
    // disk), which is refused unread.
    ASSERT_EQ(writeLinesCrLf(path(), storeLines(sample(4565, 4575)), false), QString());
    {
        QFile big(path("big.grf"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(16 * 1024 * 1024 + 1));
    }
    WaveformLoad small, big;
    {
        AddressSpaceLimit limit(4 * 1024 * 1024);
        ASSERT_TRUE(limit.ok());
        try {
            small = readWaveformFile(path());
            big = readWaveformFile(path("big.grf"));
        } catch (const std::bad_alloc &) {
            ADD_FAILURE() << "reading asked for far more memory than the file holds";
        }
    }
    EXPECT_EQ(small.status, WaveformLoad::Ok);
    EXPECT_EQ(small.reflectogram.m2, 4575);
    EXPECT_EQ(big.status, WaveformLoad::DataError);
    EXPECT_TRUE(big.lines.isEmpty());

    // A device without a size and without an end is read only up to the cap, then refused.
    const WaveformLoad endless = readWaveformFile(QStringLiteral("/dev/zero"));
    EXPECT_EQ(endless.status, WaveformLoad::DataError);
    EXPECT_TRUE(endless.lines.isEmpty());
}
#endif

#ifdef Q_OS_UNIX
// Files of this process may not grow beyond `bytes` while it lives, so a write fails part way
// (with "File too large") whoever runs the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(WaveformFile, FailedWriteKeepsWhatTheFileHeld)
{
    const QStringList big = storeLines(sample(100, 200)); // some 7 KB
    for (bool append : {false, true}) {
        const QString p = path(append ? "results.txt" : "keep.grf");
        ASSERT_EQ(writeLinesCrLf(p, {"old"}, false), QString());
        QString error;
        {
            FileSizeLimit limit(1024);
            ASSERT_TRUE(limit.ok());
            error = writeLinesCrLf(p, big, append);
        }
        EXPECT_FALSE(error.isEmpty()) << append;
        // Appended lines go in all together or not at all; a replacement leaves the old file.
        EXPECT_EQ(bytes(p), "old\r\n") << append;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), append ? 2 : 1) << "no temporary left";
    }
}
#endif
