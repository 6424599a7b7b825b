// The charts' SVG files, written by the program itself: a paint device that turns what a
// QPainter draws into SVG elements, so a chart paints its file with the same code that paints
// its widget.
//
// Each call makes one element: drawPolyline one <polyline> (a series drawn in one call is one
// element), drawLine a <line>, drawRect and fillRect a <rect>, drawEllipse an <ellipse>, a
// polygon or path a <polygon> or <path>, drawText a <text> (the text itself, so the file can be
// searched and its labels edited), an image an <image> holding a PNG. Coordinates are in the
// device's pixels after the painter's transform; text keeps a rotation as a transform. A clip
// rectangle becomes a <clipPath>; other clip shapes are clipped to their bounding rectangle.
#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QPainter;

namespace pliv::ui {

class SvgPaintEngine;

class SvgDrawing : public QPaintDevice {
public:
    SvgDrawing(const QSize &size, const QString &title);
    ~SvgDrawing() override;
    QPaintEngine *paintEngine() const override;
    // The whole document: what was painted until now, closed.
    QByteArray document() const;
    QSize size() const { return size_; }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize size_;
    QString title_;
    std::unique_ptr<SvgPaintEngine> engine_;
};

// Paints an SVG file of `size` with `paint` and writes it whole or not at all.
bool writeSvgFile(const QString &path, const QSize &size, const QString &title,
                  const std::function<void(QPainter &)> &paint, QString *error = nullptr);

} // namespace pliv::ui
