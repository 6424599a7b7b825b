// The numeric fields of the pages. What the operator types is read the same whatever the
// system's language: "," and "." are both decimal marks (as in the program's files), there are
// no thousands separators, and spaces around the number are allowed. A text that is no number
// within the field's range is never silently replaced by the old value: the field keeps it so
// that it can be corrected, says why it is refused (its `refused` signal, which the page shows)
// and keeps the value it had. A value takes effect when the operator finishes typing (Enter,
// leaving the field, or a button that uses it), not at every key; until then the field is
// marked as not in effect.
#pragma once

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

namespace pliv::ui {

// A number as the operator types it; nullopt when the text is none.
std::optional<double> parseTypedNumber(const QString &text);

// What both kinds of field do with a refused text: it is told once when the field is left, and
// not again by the click that left it; editing the text starts anew.
class RefusedText {
public:
    void edited() { told_.reset(); }
    // A control uses the field and its text is refused: whether to tell now.
    bool tellOnUse(const QString &typed);
    // The field is left (or Enter pressed): runs the spin box's own handling, puts a refused
    // text back for correction, and says whether to tell.
    bool tellOnLeaving(QLineEdit *edit, bool good, const std::function<void()> &base);

private:
    std::optional<QString> told_; // a refused text already told when the field was left
};

// A decimal field (decimal places, range and step as a QDoubleSpinBox).
class DecimalField : public QDoubleSpinBox {
    Q_OBJECT
public:
    // `fieldName` names the field in its refusals, as its caption does.
    explicit DecimalField(const QString &fieldName, QWidget *parent = nullptr);
    const QString &fieldName() const { return name_; }
    // The typed text when it is a number within the range (rounded to the field's places).
    std::optional<double> typedValue() const;
    // For a control that uses the value: takes a good typed text as the value and returns
    // true, or refuses the text and returns false.
    bool accept();
    // The text is not the value in effect (typed and not yet taken, or refused); the field
    // then shows it marked, with the value in effect in its edit's tool tip.
    bool pending() const;

signals:
    // The typed text is refused; the message names the field, the text and the range.
    void refused(const QString &message);

protected:
    QValidator::State validate(QString &text, int &pos) const override;
    double valueFromText(const QString &text) const override;
    void fixup(QString &text) const override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void finishTyping(const std::function<void()> &base);
    QString name_;
    RefusedText refusedText_;
};

// A whole-number field (range and step as a QSpinBox).
class WholeField : public QSpinBox {
    Q_OBJECT
public:
    explicit WholeField(const QString &fieldName, QWidget *parent = nullptr);
    const QString &fieldName() const { return name_; }
    std::optional<int> typedValue() const;
    bool accept();
    bool pending() const;

signals:
    void refused(const QString &message);

protected:
    QValidator::State validate(QString &text, int &pos) const override;
    int valueFromText(const QString &text) const override;
    void fixup(QString &text) const override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void finishTyping(const std::function<void()> &base);
    QString name_;
    RefusedText refusedText_;
};

// accept() of each field in turn (DecimalField or WholeField; others pass): true when all
// hold good numbers. The first refusal stops it, so one message is shown.
bool acceptTyped(std::initializer_list<QAbstractSpinBox *> fields);

// Calls `show` with every refusal of the fields (DecimalField or WholeField).
void showRefusals(std::initializer_list<QAbstractSpinBox *> fields, QObject *context,
                  const std::function<void(const QString &)> &show);

} // namespace pliv::ui
