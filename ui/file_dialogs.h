// How every page asks for a file: Qt's own dialog, the same on every desktop (and reachable by
// the tests that drive it).
#pragma once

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

} // namespace pliv::ui
