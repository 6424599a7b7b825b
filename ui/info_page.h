// The "Info" page: the program's name and version, where to download it, who made it, an
// e-mail address, the ownership notice and the licence. Its links open through `openUrl`.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace pliv::ui {

// What the page names; the build supplies them.
struct InfoTexts {
    QString version;
    QString downloadsWeb;
    QString instituteName, instituteWeb;
    QString makerName, makerWeb;
    QString infoEmail;
    QString ownershipNotice;
    QString licence; // the licence's full text
};

class InfoPage : public QWidget {
public:
    InfoPage(const InfoTexts &texts, std::function<void(const QUrl &)> openUrl, QWidget *parent = nullptr);

protected:
    // A new palette draws the logo in its link colour.
    void changeEvent(QEvent *e) override;

private:
    std::function<void(const QUrl &)> openUrl_;
    QLabel *logo_ = nullptr;
};

} // namespace pliv::ui
