/*
 * Turns a FileRequest into one modal dialog, blocks until it closes and hands back a single path.
 * Announcements of written files go through one shared object, so that a writer needs no pointer
 * to whoever listens.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace pliv::ui {

QString askForFile(QWidget *parent, const FileRequest &request)
{
    QFileDialog dlg(parent, request.title, request.directory, request.filter);
    if (!request.objectName.isEmpty())
        dlg.setObjectName(request.objectName);
    dlg.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.defaultSuffix.isEmpty())
        dlg.setDefaultSuffix(request.defaultSuffix);
    QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
    if (request.save && !request.askBeforeReplace)
        options |= QFileDialog::DontConfirmOverwrite;
    // setOptions replaces the whole set, so both flags are gathered first; the overwrite flag is
    // added only when saving without the question.
    dlg.setOptions(options);
    if (!request.proposed.isEmpty())
        dlg.selectFile(request.proposed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().front();
}

FileNotices &FileNotices::instance()
{
    static FileNotices notices;
    return notices;
}

void noteFileWritten(const QString &what, const QString &path) { emit FileNotices::instance().written(what, path); }

} // namespace pliv::ui
