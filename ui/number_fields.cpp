#include "ui/number_fields.h"

#include "irrigation/programme.h"

#include <QColor>
#include <QKeyEvent>
#include <QPalette>
#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>

namespace pliv::ui {

namespace {

// What may stand in a field while it is being typed: a sign, digits and one decimal mark. A
// whole-number field keeps a decimal mark too ("1,5" is not 15): such a text is never
// acceptable there and is refused with the range when the field is left.
QValidator::State typedState(const QString &text, double minimum, double maximum, int decimals)
{
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?[0-9]*(?:([.,])([0-9]*))?$)"));
    const QString t = text.trimmed();
    const QRegularExpressionMatch m = decimal.match(t);
    if (!m.hasMatch())
        return QValidator::Invalid;
    if (decimals == 0 && m.capturedLength(1) > 0)
        return QValidator::Intermediate;
    if (m.capturedLength(2) > decimals)
        return QValidator::Invalid; // no more places than the field keeps, as any spin box
    const std::optional<double> v = parseTypedNumber(t);
    // Not yet a number ("", "-", ","), or one outside the range: kept while being typed.
    if (!v || *v < minimum || *v > maximum)
        return QValidator::Intermediate;
    return QValidator::Acceptable;
}

QString refusal(const QString &field, const QString &typed, double minimum, double maximum, bool whole)
{
    const QString range = QStringLiteral("%1 from %2 to %3")
                              .arg(whole ? QStringLiteral("a whole number") : QStringLiteral("a number"),
                                   irrigation::generalNumber(minimum), irrigation::generalNumber(maximum));
    if (typed.trimmed().isEmpty())
        return QStringLiteral("%1: the field is empty; enter %2.").arg(field, range);
    return QStringLiteral("%1: \"%2\" is refused; enter %3.").arg(field, typed.trimmed(), range);
}

bool isEnter(const QKeyEvent *e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

// Marks the edit of a field whose text is not the value in effect (typed and not yet taken, or
// refused): a pale yellow background and a tool tip naming the value that is in effect.
void markPending(QLineEdit *edit, bool pending, const QString &inEffect)
{
    if (pending) {
        QPalette marked;
        marked.setColor(QPalette::Base, QColor(255, 242, 181));
        edit->setPalette(marked);
        edit->setToolTip(QStringLiteral("Not in effect yet: press Enter or leave the field to apply it. In effect: %1.")
                             .arg(inEffect));
    } else if (edit->testAttribute(Qt::WA_SetPalette)) {
        edit->setPalette(QPalette()); // back to the field's own colours
        edit->setToolTip(QString());
    }
}

} // namespace

std::optional<double> parseTypedNumber(const QString &text)
{
    // The files' rule ("." or ",", spaces around), without the exponent nobody types.
    if (text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return std::nullopt;
    return irrigation::readDecimal(text);
}

// ---------------------------------------------------------------- RefusedText

bool RefusedText::tellOnUse(const QString &typed)
{
    if (told_ == typed) {
        told_.reset(); // told a moment ago, when this click left the field
        return false;
    }
    return true;
}

bool RefusedText::tellOnLeaving(QLineEdit *edit, bool good, const std::function<void()> &base)
{
    const QString typed = edit->text();
    base(); // the spin box's own handling: a good text becomes the value
    if (good)
        return false;
    // It has put the old value back; the operator's text returns, to be corrected.
    if (edit->text() != typed)
        edit->setText(typed);
    if (told_ == typed)
        return false;
    told_ = typed;
    return true;
}

// ---------------------------------------------------------------- DecimalField

DecimalField::DecimalField(const QString &fieldName, QWidget *parent) : QDoubleSpinBox(parent), name_(fieldName)
{
    setKeyboardTracking(false);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { refusedText_.edited(); });
    auto mark = [this] { markPending(lineEdit(), pending(), textFromValue(value())); };
    connect(lineEdit(), &QLineEdit::textChanged, this, mark);
    connect(this, &QDoubleSpinBox::valueChanged, this, mark);
}

bool DecimalField::pending() const { return typedValue() != std::optional<double>(value()); }

std::optional<double> DecimalField::typedValue() const
{
    const std::optional<double> v = parseTypedNumber(lineEdit()->text());
    if (!v)
        return std::nullopt;
    const double scale = std::pow(10.0, decimals());
    const double rounded = std::round(*v * scale) / scale;
    if (rounded < minimum() || rounded > maximum())
        return std::nullopt;
    return rounded;
}

bool DecimalField::accept()
{
    if (const std::optional<double> v = typedValue()) {
        if (*v != value())
            setValue(*v);
        refusedText_.edited();
        return true;
    }
    if (refusedText_.tellOnUse(lineEdit()->text()))
        emit refused(refusal(name_, lineEdit()->text(), minimum(), maximum(), false));
    return false;
}

QValidator::State DecimalField::validate(QString &text, int &) const
{
    return typedState(text, minimum(), maximum(), decimals());
}

double DecimalField::valueFromText(const QString &text) const { return parseTypedNumber(text).value_or(value()); }

void DecimalField::fixup(QString &) const {} // a refused text stays as typed

void DecimalField::finishTyping(const std::function<void()> &base)
{
    if (refusedText_.tellOnLeaving(lineEdit(), typedValue().has_value(), base))
        emit refused(refusal(name_, lineEdit()->text(), minimum(), maximum(), false));
}

void DecimalField::focusOutEvent(QFocusEvent *event)
{
    finishTyping([&] { QDoubleSpinBox::focusOutEvent(event); });
}

void DecimalField::keyPressEvent(QKeyEvent *event)
{
    if (isEnter(event))
        finishTyping([&] { QDoubleSpinBox::keyPressEvent(event); });
    else
        QDoubleSpinBox::keyPressEvent(event);
}

// ---------------------------------------------------------------- WholeField

WholeField::WholeField(const QString &fieldName, QWidget *parent) : QSpinBox(parent), name_(fieldName)
{
    setKeyboardTracking(false);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { refusedText_.edited(); });
    auto mark = [this] { markPending(lineEdit(), pending(), textFromValue(value())); };
    connect(lineEdit(), &QLineEdit::textChanged, this, mark);
    connect(this, &QSpinBox::valueChanged, this, mark);
}

bool WholeField::pending() const { return typedValue() != std::optional<int>(value()); }

std::optional<int> WholeField::typedValue() const
{
    const QString t = lineEdit()->text();
    if (typedState(t, minimum(), maximum(), 0) != QValidator::Acceptable)
        return std::nullopt;
    return int(*parseTypedNumber(t));
}

bool WholeField::accept()
{
    if (const std::optional<int> v = typedValue()) {
        if (*v != value())
            setValue(*v);
        refusedText_.edited();
        return true;
    }
    if (refusedText_.tellOnUse(lineEdit()->text()))
        emit refused(refusal(name_, lineEdit()->text(), minimum(), maximum(), true));
    return false;
}

QValidator::State WholeField::validate(QString &text, int &) const { return typedState(text, minimum(), maximum(), 0); }

int WholeField::valueFromText(const QString &text) const
{
    const std::optional<double> v = parseTypedNumber(text);
    return v ? int(*v) : value();
}

void WholeField::fixup(QString &) const {}

void WholeField::finishTyping(const std::function<void()> &base)
{
    if (refusedText_.tellOnLeaving(lineEdit(), typedValue().has_value(), base))
        emit refused(refusal(name_, lineEdit()->text(), minimum(), maximum(), true));
}

void WholeField::focusOutEvent(QFocusEvent *event)
{
    finishTyping([&] { QSpinBox::focusOutEvent(event); });
}

void WholeField::keyPressEvent(QKeyEvent *event)
{
    if (isEnter(event))
        finishTyping([&] { QSpinBox::keyPressEvent(event); });
    else
        QSpinBox::keyPressEvent(event);
}

// ---------------------------------------------------------------- pages' helpers

bool acceptTyped(std::initializer_list<QAbstractSpinBox *> fields)
{
    for (QAbstractSpinBox *f : fields) {
        if (auto *d = qobject_cast<DecimalField *>(f); d && !d->accept())
            return false;
        if (auto *w = qobject_cast<WholeField *>(f); w && !w->accept())
            return false;
    }
    return true;
}

void showRefusals(std::initializer_list<QAbstractSpinBox *> fields, QObject *context,
                  const std::function<void(const QString &)> &show)
{
    for (QAbstractSpinBox *f : fields) {
        if (auto *d = qobject_cast<DecimalField *>(f))
            QObject::connect(d, &DecimalField::refused, context, show);
        else if (auto *w = qobject_cast<WholeField *>(f))
            QObject::connect(w, &WholeField::refused, context, show);
    }
}

} // namespace pliv::ui
