// The irrigation programme's three files, in one folder (the current one unless told
// otherwise): "Irrigation control log.txt" (events of the programme), "IrrigLog.csv" (one row
// per computed dose table) and "log_dose.txt" (one line per dosing pass). Every write opens
// the file for appending (creating it when missing), writes one line ended by CR LF and
// closes it again; a line that cannot be written whole leaves the file as it was. Safe to use
// from any thread; lines of two threads never mix.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <set>

namespace pliv::irrigation {

class IrrigLogs {
public:
    static inline const QString ControlLog = QStringLiteral("Irrigation control log.txt");
    static inline const QString DoseCsv = QStringLiteral("IrrigLog.csv");
    static inline const QString DoseLog = QStringLiteral("log_dose.txt");

    explicit IrrigLogs(QString folder = {});
    void setFolder(const QString &folder);
    QString path(const QString &name) const;

    // Told (from the writing thread) the operating system's text when a file cannot be
    // written: once, until a write of that file succeeds again. The programme goes on.
    using Reporter = std::function<void(const QString &text)>;
    void setReporter(Reporter r);

    // One line of the control log.
    void control(const QString &line);
    // One row of the dose table file; when the file is empty (or new), `header` goes first.
    void doseRow(const QString &header, const QString &row);
    // One line of the dosing log.
    void dose(const QString &line);

private:
    bool append(const QString &name, const QByteArray &bytes, const QByteArray &whenEmpty = {});
    void failed(const QString &name, const QString &text);

    mutable std::mutex mutex_;
    QString folder_;
    Reporter reporter_;
    std::set<QString> failing_;
};

} // namespace pliv::irrigation
