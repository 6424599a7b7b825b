/*
 * Finds names for controls that show no text of their own and puts a free keyboard letter into
 * button texts. nameUnlabelledControls makes two passes over a widget tree, one to collect the
 * buddy labels and one to name what needsAccessibleName lets through. giveMnemonics is independent
 * of it and reads the button texts as they are when it is called, so it belongs after the texts
 * are set. Nothing is kept between calls: the results live in the widgets.
 */
#include "ui/accessible_names.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

namespace pliv::ui {

namespace {

// A widget that sits inside one of Qt's composite controls (a spin box's line edit, a
// scroll area's bars) is named through its owner.
bool partOfAnotherControl(const QWidget *w)
{
    // The walk starts at the parent, so a spin box is not taken for a part of itself.
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QComboBox *>(p) ||
            qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    return false;
}

QString labelText(const QLabel *l)
{
    // Tags go first, so that a colon inside bold text ends up last and is found: "<b>&Limit:</b> "
    // becomes "Limit". The second trim is for a space before the colon.
    QString t = l->text();
    t.remove(QRegularExpression(QStringLiteral("<[^>]*>"))); // rich text
    t.remove(QLatin1Char('&'));
    t = t.trimmed();
    if (t.endsWith(QLatin1Char(':')))
        t.chop(1);
    return t.trimmed();
}

// The label placed right before w in the layout that holds it, if any.
const QLabel *labelBefore(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent)
        return nullptr;
    // Nested layouts are searched too, because indexOf sees only the items a layout holds
    // directly.
    for (const QLayout *lay : parent->findChildren<QLayout *>()) {
        const int at = lay->indexOf(const_cast<QWidget *>(w));
        // -1 means that w is not in this layout, 0 that nothing was added before it.
        if (at <= 0)
            continue;
        for (int i = at - 1; i >= 0; --i) {
            // Spacers and nested layouts have no widget and are stepped over.
            QWidget *before = lay->itemAt(i)->widget();
            if (!before)
                continue;
            // A label that names something holds a letter ("0" or "..." stand for a value).
            if (auto *l = qobject_cast<QLabel *>(before); l && labelText(l).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                return l;
            return nullptr; // another control stands between them
        }
    }
    return nullptr;
}

// "resultGrid" -> "Result grid", "trendSeriesList" -> "Trend series list".
QString words(const QString &objectName)
{
    QString s = objectName;
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    // A space goes in where a small letter meets a capital or a digit: "dose24hLabel" gives "dose
    // 24h Label" and in the end "Dose 24h label".
    s.replace(QRegularExpression(QStringLiteral("([a-z])([A-Z0-9])")), QStringLiteral("\\1 \\2"));
    s = s.simplified().toLower();
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

} // namespace

bool needsAccessibleName(const QWidget *w)
{
    if (partOfAnotherControl(w))
        return false;
    // Buttons, check boxes and radio buttons are decided by their text alone and never reach the
    // list below.
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text().trimmed().isEmpty();
    // The charts are matched by class name as text, so renaming such a class would drop it from
    // here without a build error.
    return qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractItemView *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QGraphicsView *>(w) || qobject_cast<const QProgressBar *>(w) ||
           qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QTabWidget *>(w) ||
           (qobject_cast<const QTabBar *>(w) && !qobject_cast<const QTabWidget *>(w->parentWidget())) || // a row of its own
           w->inherits("pliv::ui::TrendChart") ||
           w->inherits("pliv::ui::ReflectChart");
}

void nameUnlabelledControls(QWidget *root)
{
    QList<QWidget *> all = root->findChildren<QWidget *>();
    all.prepend(root);
    // The map is complete before the first control is named, since a label can come after its
    // buddy in the list.
    QHash<const QWidget *, QString> byBuddy;
    for (QWidget *w : all)
        if (auto *l = qobject_cast<QLabel *>(w); l && l->buddy())
            byBuddy.insert(l->buddy(), labelText(l));
    for (QWidget *w : all) {
        // A name given elsewhere stays, so a second call only names controls added since.
        if (!w->accessibleName().isEmpty() || !needsAccessibleName(w))
            continue;
        QString name = byBuddy.value(w);
        if (name.isEmpty())
            if (const QLabel *l = labelBefore(w))
                name = labelText(l);
        if (name.isEmpty())
            name = words(w->objectName());
        if (!name.isEmpty())
            w->setAccessibleName(name);
    }
}

namespace {

// The letter after a single "&" in text, lower-cased; none: a null character.
QChar mnemonicOf(const QString &text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i; // "&&" is a shown "&"
    }
    return {};
}

} // namespace

void giveMnemonics(QWidget *page, const QString &taken, const QList<QAbstractButton *> &leaveAlone)
{
    QString used = taken.toLower();
    const QList<QAbstractButton *> buttons = page->findChildren<QAbstractButton *>();
    // Letters in use are gathered from the whole page first; otherwise an early button could take
    // the letter a later one already has.
    for (QAbstractButton *b : buttons)
        if (const QChar m = mnemonicOf(b->text()); !m.isNull())
            used += m;
    for (QAbstractButton *b : buttons) {
        const QString text = b->text();
        if (text.isEmpty() || text.contains(QLatin1Char('&')) || leaveAlone.contains(b))
            continue;
        int at = -1;
        // Pass 0 tries the first letters of words, pass 1 any letter. With "s" taken, "Save
        // settings" finds no free word start and becomes "S&ave settings".
        for (int pass = 0; pass < 2 && at < 0; ++pass)
            for (int i = 0; i < text.size() && at < 0; ++i) {
                const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
                if ((pass == 0 && !wordStart) || !text[i].isLetterOrNumber() || text[i].unicode() > 127)
                    continue;
                if (!used.contains(text[i].toLower()))
                    at = i;
            }
        if (at < 0)
            continue;
        // Reserved at once, so the next button in the loop cannot get the same letter.
        used += text[at].toLower();
        b->setText(text.left(at) + QLatin1Char('&') + text.mid(at));
    }
}

} // namespace pliv::ui
