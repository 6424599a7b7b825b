// The irrigation programme's three files, in one folder (the current one unless told
// otherwise): "Irrigation control log.txt" (events of the programme), "IrrigLog.csv" (one row
// per computed dose table) and "log_dose.txt" (one line per dosing pass). Every write opens
// the file for appending (creating it when missing), writes one line in UTF-8 (as the
// program's other files; a line of ASCII is the same bytes) ended by CR LF and closes it
// again; a line that cannot be written whole leaves the file as it was. Safe to use from any
// thread; lines of two threads never mix.
//
// Nothing is watered off the record: a line that cannot be written (a folder made read-only,
// a full disk) is held back, in order, and written before any later line of its file once the
// file can be written again. While heldLimit() lines or more wait, recording() is false and
// the programme doses nothing; a few lines more (a cycle loaded, a pause) are still kept, up to
// KeptBeyondLimit more.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <deque>
#include <map>

namespace pliv::irrigation {

class IrrigLogs {
public:
    static inline const QString ControlLog = QStringLiteral("Irrigation control log.txt");
    static inline const QString DoseCsv = QStringLiteral("IrrigLog.csv");
    static inline const QString DoseLog = QStringLiteral("log_dose.txt");

    explicit IrrigLogs(QString folder = {});
    void setFolder(const QString &folder);
    QString path(const QString &name) const;

    static constexpr int DefaultHeldLimit = 500;
    static constexpr int KeptBeyondLimit = 100;
    void setHeldLimit(int lines);
    int heldLimit() const;

    // Told (from the writing thread): a file cannot be written ("<path>: " and the operating
    // system's text), once until its held lines are written; that dosing stops, and that it
    // goes on again; and that a held file can be written again.
    using Reporter = std::function<void(const QString &text)>;
    void setReporter(Reporter r);

    // Whether the lines of a dosage can be recorded: fewer than heldLimit() lines wait.
    bool recording() const;
    // Tries to write the lines held back, then tells whether the lines of a dosage can be
    // recorded (the controller asks before every dosage, the dosing thread before every pass).
    bool writeHeld();
    // Lines waiting to be written.
    int held() const;

    // One line of the control log.
    void control(const QString &line);
    // One row of the dose table file; when the file is empty (or new), `header` goes first.
    // The dosing thread writes it once the dosage's pass is over (recordDosage).
    void doseRow(const QString &header, const QString &row);
    // One line of the dosing log.
    void dose(const QString &line);

private:
    struct Line {
        QByteArray bytes, whenEmpty;
    };
    void append(const QString &name, const QByteArray &bytes, const QByteArray &whenEmpty = {});
    // Writes the held lines of one file in order (the last one just come when newLine); false
    // at the first that fails.
    bool flush(const QString &name, bool newLine);
    void tell(const QString &text) const;

    mutable std::mutex mutex_;
    QString folder_;
    Reporter reporter_;
    std::map<QString, std::deque<Line>> held_;
    int heldLimit_ = DefaultHeldLimit;
    int heldCount_ = 0;
    int dropped_ = 0;          // lines beyond the kept ones, lost
    bool dosingStopped_ = false;
    std::map<QString, QString> failing_; // file, and the error it was reported with
};

} // namespace pliv::irrigation
