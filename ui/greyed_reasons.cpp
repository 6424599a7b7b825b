#include "ui/greyed_reasons.h"

#include <QEvent>
#include <QWidget>

namespace pliv::ui {

namespace {

// Lives as a child of its widget and watches it being enabled and disabled.
class GreyedReason : public QObject {
public:
    explicit GreyedReason(QWidget *w) : QObject(w), widget_(w)
    {
        setObjectName(QStringLiteral("greyedReason"));
        w->installEventFilter(this);
    }

    void setReason(const QString &reason)
    {
        reason_ = reason;
        follow();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget_ && event->type() == QEvent::EnabledChange)
            follow();
        return false;
    }

private:
    void follow()
    {
        const bool explain = !widget_->isEnabled() && !reason_.isEmpty();
        if (explain) {
            if (!showing_)
                ownTip_ = widget_->toolTip(); // whatever the control says of itself, kept for later
            showing_ = true;
            widget_->setToolTip(ownTip_.isEmpty() ? reason_ : reason_ + QStringLiteral("\n\n") + ownTip_);
        } else if (showing_) {
            showing_ = false;
            widget_->setToolTip(ownTip_);
        }
    }

    QWidget *widget_;
    QString reason_;
    QString ownTip_;
    bool showing_ = false;
};

} // namespace

void setGreyedReason(QWidget *w, const QString &reason)
{
    if (!w)
        return;
    // Found by name: the class has no meta-object of its own to be told apart by.
    auto *r = dynamic_cast<GreyedReason *>(w->findChild<QObject *>(QStringLiteral("greyedReason"), Qt::FindDirectChildrenOnly));
    if (!r)
        r = new GreyedReason(w);
    r->setReason(reason);
}

} // namespace pliv::ui
