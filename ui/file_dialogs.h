// How every page asks for a file: Qt's own dialog, the same on every desktop (and reachable by
// the tests that drive it).
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace pliv::ui {

struct FileRequest {
    bool save = true;
    QString title;
    QString directory;     // where the dialog opens; empty: the current folder
    QString filter;        // e.g. "CSV file (*.csv)"
    QString defaultSuffix; // without the dot
    QString proposed;      // a file name selected when the dialog opens
    QString objectName;
    bool askBeforeReplace = true; // a save dialog asks before an existing file is chosen
};

// The chosen file, or an empty string when the operator cancelled.
QString askForFile(QWidget *parent, const FileRequest &request);

// Every file written on the operator's behalf is announced here, on the window's thread; the
// main window tells in its status bar where it went.
class FileNotices : public QObject {
    Q_OBJECT
public:
    static FileNotices &instance();
signals:
    // what: "Results", "Waveform", ...; path: the file as written.
    void written(const QString &what, const QString &path);
};
void noteFileWritten(const QString &what, const QString &path);

} // namespace pliv::ui
