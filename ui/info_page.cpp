/*
 * Lays out the page once, in the constructor, as a three-column grid of labels above the licence
 * text. Each link is a ClickLabel whose stored handler passes its address to openUrl_, so the page
 * itself opens nothing and the caller decides how. The texts are read only during construction.
 * Afterwards just the logo is redone, when the palette changes, because its colour is painted into
 * a pixmap.
 */
#include "ui/info_page.h"

#include "ui/named.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>

#include <utility>

namespace pliv::ui {

namespace {

// A label that acts on a left click.
class ClickLabel : public QLabel {
public:
    ClickLabel(const QString &text, QWidget *parent, std::function<void()> onClick)
        : QLabel(text, parent), onClick_(std::move(onClick))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Letting go outside the label does not count as a click. The handler may be empty, and
        // calling an empty std::function would throw.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_)
            onClick_();
        // The base class still runs after the handler, so a handler must not delete this label.
        QLabel::mouseReleaseEvent(e);
    }

private:
    std::function<void()> onClick_;
};

// The maker's mark, drawn in the palette's link colour on the page's own background (it opens
// the maker's web page).
QPixmap logo(const QPalette &palette)
{
    QPixmap pm(120, 48);
    // A new pixmap holds undefined pixels; clearing it to transparent lets the page's background
    // show through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(palette.color(QPalette::Link), 3));
    p.drawRect(2, 2, 115, 43);
    QFont f = p.font();
    f.setBold(true);
    f.setPointSize(18);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("PLIV"));
    return pm;
}

} // namespace

InfoPage::InfoPage(const InfoTexts &texts, std::function<void(const QUrl &)> openUrl, QWidget *parent)
    : QWidget(parent), openUrl_(std::move(openUrl))
{
    setObjectName(QStringLiteral("infoPage"));
    const auto open = [this](const QUrl &u) {
        // The handler keeps its own copy of the address, because u refers to a value that is gone
        // by the time of a click. openUrl_ is looked up at the click, and without one the click
        // does nothing.
        return [this, u] {
            if (openUrl_)
                openUrl_(u);
        };
    };
    const auto link = [&](const QString &name, const QString &text, const QUrl &target) {
        auto *l = named(new ClickLabel(text, this, open(target)), name);
        // A palette role rather than a fixed colour, so link texts follow a new palette without
        // help from changeEvent.
        l->setForegroundRole(QPalette::Link);
        l->setCursor(Qt::PointingHandCursor);
        return l;
    };

    auto *lay = new QGridLayout(this);
    auto *img = named(new ClickLabel(QString(), this, open(QUrl(texts.makerWeb))), QStringLiteral("makerLogo"));
    logo_ = img;
    img->setPixmap(logo(palette()));
    img->setCursor(Qt::PointingHandCursor);
    // The logo spans rows 0 to 2 of column 0, beside the title, the summary and the first link
    // row.
    lay->addWidget(img, 0, 0, 3, 1, Qt::AlignTop);
    auto *title = named(new QLabel(QStringLiteral("PLIV system control, version ") + texts.version, this),
                        QStringLiteral("titleLabel"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    lay->addWidget(title, 0, 1, 1, 2);
    lay->addWidget(named(new QLabel(QStringLiteral("Control program for TDR soil moisture, salinity and temperature meters."), this),
                         QStringLiteral("summaryLabel")),
                   1, 1, 1, 2);
    // addRow and the lines below advance this counter: the four link rows take 2 to 5, the
    // ownership notice 6, the licence notice 7 and the licence text 8.
    int row = 2;
    const auto addRow = [&](const QString &captionName, const QString &caption, QLabel *value) {
        lay->addWidget(named(new QLabel(caption, this), captionName), row, 1);
        lay->addWidget(value, row, 2);
        ++row;
    };
    addRow(QStringLiteral("downloadsCaption"), QStringLiteral("Downloads:"),
           link(QStringLiteral("downloadsLink"), texts.downloadsWeb, QUrl(texts.downloadsWeb)));
    addRow(QStringLiteral("instituteCaption"), texts.instituteName + QLatin1Char(':'),
           link(QStringLiteral("instituteLink"), texts.instituteWeb, QUrl(texts.instituteWeb)));
    addRow(QStringLiteral("makerCaption"), texts.makerName + QLatin1Char(':'),
           link(QStringLiteral("makerLink"), texts.makerWeb, QUrl(texts.makerWeb)));
    addRow(QStringLiteral("emailCaption"), QStringLiteral("E-mail:"),
           link(QStringLiteral("emailLink"), texts.infoEmail, QUrl(QStringLiteral("mailto:") + texts.infoEmail)));
    // The ownership notice is a label that clicks to nothing.
    lay->addWidget(named(new ClickLabel(texts.ownershipNotice, this, {}), QStringLiteral("ownershipNotice")), row++, 1, 1, 2);
    auto *gpl = named(new QLabel(QStringLiteral("This program is free software: you can redistribute it and/or modify it under "
                                                "the terms of the GNU General Public License as published by the Free Software "
                                                "Foundation, either version 3 of the License, or (at your option) any later version."),
                                 this),
                      QStringLiteral("licenceNotice"));
    gpl->setWordWrap(true);
    lay->addWidget(gpl, row++, 1, 1, 2);
    auto *licence = named(new QPlainTextEdit(this), QStringLiteral("LicenceText"));
    licence->setReadOnly(true);
    licence->setPlainText(texts.licence);
    lay->addWidget(licence, row++, 0, 1, 3);
    // row is already one past the licence text (9), so row - 1 gives that text all the spare
    // height.
    lay->setRowStretch(row - 1, 1);
    lay->setColumnStretch(2, 1);
}

void InfoPage::changeEvent(QEvent *e)
{
    // logo_ is null until the constructor has made the label, and a change event before that must
    // not touch it.
    if (e->type() == QEvent::PaletteChange && logo_)
        logo_->setPixmap(logo(palette()));
    QWidget::changeEvent(e);
}

} // namespace pliv::ui
