// Names for screen readers and test drivers. A control that shows no text of its own (a spin
// box, a grid, a chart, a field) gets the text of the label that stands for it: its buddy
// label, else the nearest label before it in the same layout, else its object name in words.
#pragma once

#include <QList>
#include <QString>

class QAbstractButton;
class QWidget;

namespace pliv::ui {

// True for a control a screen reader must be able to name and whose own text does not name it.
bool needsAccessibleName(const QWidget *w);
// Gives every such control under root (root included) that has no accessible name one.
void nameUnlabelledControls(QWidget *root);

// Gives each button on a page (the controls shown together) that has no mnemonic one: the
// first letter of a word of its text, else any letter of it, that no other mnemonic of the page
// nor `taken` (the menu bar's letters) uses; a button with no free letter is left as it is.
// Buttons in leaveAlone (those whose text the program changes) keep their texts.
void giveMnemonics(QWidget *page, const QString &taken, const QList<QAbstractButton *> &leaveAlone);

} // namespace pliv::ui
