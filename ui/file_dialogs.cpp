#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace pliv::ui {

QString askForFile(QWidget *parent, const FileDialogSpec &spec)
{
    QFileDialog dlg(parent, spec.title, spec.directory, spec.filter);
    if (!spec.objectName.isEmpty())
        dlg.setObjectName(spec.objectName);
    dlg.setAcceptMode(spec.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(spec.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!spec.defaultSuffix.isEmpty())
        dlg.setDefaultSuffix(spec.defaultSuffix);
    QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
    if (spec.save && !spec.askBeforeReplace)
        options |= QFileDialog::DontConfirmOverwrite;
    dlg.setOptions(options);
    if (!spec.proposed.isEmpty())
        dlg.selectFile(spec.proposed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().front();
}

} // namespace pliv::ui
