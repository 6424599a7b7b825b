// Gives a new control its object name (the name tests, the accessibility layer and the
// stylesheet know it by) and returns it, so a control is made and named in one line.
#pragma once

#include <QString>

namespace pliv::ui {

template <class W> W *named(W *w, const QString &name)
{
    w->setObjectName(name);
    return w;
}

} // namespace pliv::ui
