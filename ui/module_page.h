// The frame of a page that works with one module of the meter: the "Module:" row of tabs
// that chooses the module, the module's firmware version (on the meter pages) and the body
// that the page's own controls fill.
#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QTabBar;

namespace pliv::ui {

// A row of module tabs captioned "Module:", the tabs as wide as their names. The caption is
// named after the tabs, with "Caption" added.
QHBoxLayout *moduleRow(QTabBar *tabs, QWidget *parent);

// Adds a tab for a module record, with what the record stands for as its tool tip.
void addModuleTab(QTabBar *tabs, const QString &record);

class ModulePage : public QWidget {
public:
    // stem names the parts: stem + "Page" the page, stem + "ModuleTabs" its tabs, stem +
    // "FirmwareLabel" the version (shown when showsFirmware) and stem + "PageBody" the body.
    ModulePage(const QString &stem, bool showsFirmware, QWidget *parent = nullptr);

    QTabBar *moduleTabs;
    QLabel *firmwareLabel = nullptr; // the version the chosen module reported
    QWidget *body;
};

} // namespace pliv::ui
