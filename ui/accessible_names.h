// Names for screen readers and test drivers. A control that shows no text of its own (a spin
// box, a grid, a chart, a field) gets the text of the label that stands for it: its buddy
// label, else the nearest label before it in the same layout, else its object name in words.
#pragma once

class QWidget;

namespace pliv::ui {

// True for a control a screen reader must be able to name and whose own text does not name it.
bool needsAccessibleName(const QWidget *w);
// Gives every such control under root (root included) that has no accessible name one.
void nameUnlabelledControls(QWidget *root);

} // namespace pliv::ui
