// Why a control is greyed. A disabled control shows the reason as its tool tip (which a
// screen reader reads as its description); once it is enabled again, its own tool tip is back.
#pragma once

#include <QString>

class QWidget;

namespace pliv::ui {

// Sets (or, with an empty reason, drops) the reason w gives while it is disabled. May be called
// again whenever the reason changes; the tool tip follows at once if w is disabled now.
void setGreyedReason(QWidget *w, const QString &reason);

} // namespace pliv::ui
