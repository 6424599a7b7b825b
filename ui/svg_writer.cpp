/*
 * Turns what a QPainter draws on a paint device into SVG text and saves it. The draw methods read
 * pen, brush, font and transform from the active painter, format their elements with num() and
 * escaped(), and hand them to element(), which adds a clip reference where one is needed and
 * appends to body. SvgDrawing owns the engine and answers Qt's questions about size and
 * resolution; document() puts the header, title and closing tag round body. writeSvgFile() runs it
 * all in order: paint, end the painter, build the document, write, commit.
 */
#include "ui/svg_writer.h"

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSaveFile>
#include <QTextItem>
#include <algorithm>
#include <cmath>

namespace pliv::ui {

namespace {

// Used both by metric() and for the point sizes in drawTextItem(). The two must agree, or text
// would be written at another size than the one QPainter laid it out with.
constexpr int Dpi = 96;

// Works in one pass, so the & of an entity just written is not escaped again. Quotes are replaced
// as well, which lets the result stand in an attribute such as font-family and not only between
// tags.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default:
            // Control characters are not allowed in XML 1.0.
            if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n'))
                out += c;
        }
    }
    return out;
}

// A coordinate with at most two decimals, no trailing zeros.
QString num(double v)
{
    // NaN and infinity have no form in SVG, and std::clamp would let a NaN through.
    if (!std::isfinite(v))
        v = 0;
    // Two decimals are written and then cut back: 12.50 becomes "12.5", and 3.00 becomes "3." and
    // then "3". The point ends the loop, so the zeros of the 100 in "100.00" stay.
    QString s = QString::number(std::clamp(v, -1e7, 1e7), 'f', 2);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    // A small negative such as -0.001 is rounded to "-0.00", which the cuts above leave as "-0".
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// HexRgb leaves out the alpha, so stroke() and fill() write an opacity of their own for
// translucent colours.
QString colourText(const QColor &c) { return c.name(QColor::HexRgb); }

} // namespace

class SvgPaintEngine : public QPaintEngine {
public:
    // With all features claimed, QPainter passes its calls on as they are and does not emulate
    // what an engine lacks.
    SvgPaintEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    // Leaves body and clips_ alone, so a second painter on the same drawing adds to what is there
    // and clip ids stay unique.
    bool begin(QPaintDevice *) override
    {
        setActive(true);
        return true;
    }
    bool end() override
    {
        setActive(false);
        return true;
    }
    // Nothing is kept from state changes, because the draw methods ask painter() for the state at
    // the moment of the call.
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return QPaintEngine::User; }

    // QPainter sends polylines here too, told apart by the mode. Winding and convex polygons both
    // get the nonzero rule.
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        const QTransform t = painter()->combinedTransform();
        QString list;
        list.reserve(count * 10);
        for (int i = 0; i < count; ++i) {
            const QPointF p = t.map(points[i]);
            if (i > 0)
                list += QLatin1Char(' ');
            list += num(p.x()) + QLatin1Char(',') + num(p.y());
        }
        // SVG fills a polyline unless told otherwise, hence the explicit fill of none.
        if (mode == PolylineMode)
            element(QStringLiteral("<polyline points=\"%1\"%2/>").arg(list, stroke() + QStringLiteral(" fill=\"none\"")));
        else
            element(QStringLiteral("<polygon points=\"%1\"%2%3/>")
                        .arg(list, stroke(), fill(mode == OddEvenMode ? QStringLiteral("evenodd") : QStringLiteral("nonzero"))));
    }

    void drawLines(const QLineF *lines, int count) override
    {
        const QTransform t = painter()->combinedTransform();
        for (int i = 0; i < count; ++i) {
            const QLineF l = t.map(lines[i]);
            element(QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\"%5/>")
                        .arg(num(l.x1()), num(l.y1()), num(l.x2()), num(l.y2()), stroke()));
        }
    }

    void drawRects(const QRectF *rects, int count) override
    {
        const QTransform t = painter()->combinedTransform();
        for (int i = 0; i < count; ++i) {
            // mapRect() gives an upright rectangle with positive width and height even under a
            // mirroring transform; SVG does not accept negative ones.
            const QRectF r = t.mapRect(rects[i]);
            element(QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"%5%6/>")
                        .arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()), stroke(), fill()));
        }
    }

    void drawEllipse(const QRectF &rect) override
    {
        const QRectF r = painter()->combinedTransform().mapRect(rect);
        element(QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"%3\" ry=\"%4\"%5%6/>")
                    .arg(num(r.center().x()), num(r.center().y()), num(r.width() / 2), num(r.height() / 2), stroke(),
                         fill()));
    }

    void drawPoints(const QPointF *points, int count) override
    {
        // A point is a pixel square in the pen's colour.
        const QTransform t = painter()->combinedTransform();
        // The square is centred on the point: with a pen width of 1, a point at 10,10 starts at
        // 9.5,9.5. Width 0, Qt's cosmetic pen, counts as 1.
        const double w = std::max(1.0, painter()->pen().widthF());
        const QString colour = colourText(painter()->pen().color());
        for (int i = 0; i < count; ++i) {
            const QPointF p = t.map(points[i]);
            element(QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%3\" fill=\"%4\"/>")
                        .arg(num(p.x() - w / 2), num(p.y() - w / 2), num(w), colour));
        }
    }

    void drawPath(const QPainterPath &path) override
    {
        const QPainterPath p = painter()->combinedTransform().map(path);
        QString d;
        for (int i = 0; i < p.elementCount(); ++i) {
            const QPainterPath::Element e = p.elementAt(i);
            switch (e.type) {
            case QPainterPath::MoveToElement: d += QStringLiteral("M%1 %2 ").arg(num(e.x), num(e.y)); break;
            case QPainterPath::LineToElement: d += QStringLiteral("L%1 %2 ").arg(num(e.x), num(e.y)); break;
            // Qt stores a cubic curve as three elements: this one with the first control point,
            // then two data elements with the second control point and the end. Written one after
            // the other they make up the six numbers of a C command.
            case QPainterPath::CurveToElement: d += QStringLiteral("C%1 %2 ").arg(num(e.x), num(e.y)); break;
            case QPainterPath::CurveToDataElement: d += QStringLiteral("%1 %2 ").arg(num(e.x), num(e.y)); break;
            }
        }
        element(QStringLiteral("<path d=\"%1\"%2%3/>")
                    .arg(d.trimmed(), stroke(),
                         fill(p.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd") : QStringLiteral("nonzero"))));
    }

    void drawTextItem(const QPointF &at, const QTextItem &item) override
    {
        const QFont font = item.font();
        // pixelSize() is -1 for a font set in points, which is then converted: 9 points are 9 * 96
        // / 72 = 12 pixels.
        const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * Dpi / 72.0;
        const QTransform t = painter()->combinedTransform();
        QString place;
        // A plain shift is folded into x and y. Any other transform is written as a matrix, and
        // then the position stays unmapped, or the transform would count twice.
        if (t.type() <= QTransform::TxTranslate) {
            const QPointF p = t.map(at);
            place = QStringLiteral("x=\"%1\" y=\"%2\"").arg(num(p.x()), num(p.y()));
        } else {
            // The matrix factors keep six digits, since num() would cut a cosine of 0.866025 to
            // 0.87 and put long labels visibly off.
            place = QStringLiteral("x=\"%1\" y=\"%2\" transform=\"matrix(%3 %4 %5 %6 %7 %8)\"")
                        .arg(num(at.x()), num(at.y()))
                        .arg(t.m11(), 0, 'g', 6)
                        .arg(t.m12(), 0, 'g', 6)
                        .arg(t.m21(), 0, 'g', 6)
                        .arg(t.m22(), 0, 'g', 6)
                        .arg(num(t.dx()), num(t.dy()));
        }
        // Qt draws text with the pen, SVG with the fill, so the pen's colour goes into fill.
        // Without xml:space, runs of blanks would collapse.
        element(QStringLiteral("<text %1 font-family=\"%2\" font-size=\"%3\"%4%5 fill=\"%6\" xml:space=\"preserve\">%7</text>")
                    .arg(place, escaped(font.family()), num(px),
                         font.bold() ? QStringLiteral(" font-weight=\"bold\"") : QString(),
                         font.italic() ? QStringLiteral(" font-style=\"italic\"") : QString(),
                         colourText(painter()->pen().color()), escaped(item.text())));
    }

    void drawPixmap(const QRectF &r, const QPixmap &pm, const QRectF &sr) override
    {
        drawImage(r, pm.toImage(), sr, Qt::AutoColor);
    }

    void drawImage(const QRectF &r, const QImage &image, const QRectF &sr, Qt::ImageConversionFlags) override
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // toAlignedRect() widens a fractional source to whole pixels, so no pixel that is partly
        // covered gets lost.
        image.copy(sr.toAlignedRect()).save(&buffer, "PNG");
        const QRectF d = painter()->combinedTransform().mapRect(r);
        // The picture is stretched to the target rectangle, as QPainter does it; SVG's default
        // would keep its proportions.
        element(QStringLiteral("<image x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                               "preserveAspectRatio=\"none\" href=\"data:image/png;base64,%5\"/>")
                    .arg(num(d.x()), num(d.y()), num(d.width()), num(d.height()), QString::fromLatin1(png.toBase64())));
    }

    QString body;

private:
    QString stroke() const
    {
        const QPen pen = painter()->pen();
        if (pen.style() == Qt::NoPen || pen.color().alpha() == 0)
            return QStringLiteral(" stroke=\"none\"");
        // Widths under 1 are raised to 1, so a cosmetic pen of width 0 stays visible.
        QString s = QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"")
                        .arg(colourText(pen.color()), num(std::max(1.0, pen.widthF())));
        if (pen.color().alpha() < 255)
            s += QStringLiteral(" stroke-opacity=\"%1\"").arg(num(pen.color().alphaF()));
        if (pen.style() == Qt::DashLine)
            s += QStringLiteral(" stroke-dasharray=\"4,2\"");
        else if (pen.style() == Qt::DotLine)
            s += QStringLiteral(" stroke-dasharray=\"1,2\"");
        return s;
    }
    QString fill(const QString &rule = {}) const
    {
        const QBrush brush = painter()->brush();
        if (brush.style() == Qt::NoBrush || brush.color().alpha() == 0)
            return QStringLiteral(" fill=\"none\"");
        QString s = QStringLiteral(" fill=\"%1\"").arg(colourText(brush.color()));
        if (brush.color().alpha() < 255)
            s += QStringLiteral(" fill-opacity=\"%1\"").arg(num(brush.color().alphaF()));
        // nonzero is SVG's default and is left out.
        if (!rule.isEmpty() && rule != QLatin1String("nonzero"))
            s += QStringLiteral(" fill-rule=\"%1\"").arg(rule);
        return s;
    }
    // Adds an element, inside the painter's clip when it has one.
    void element(const QString &text)
    {
        QString clip;
        if (painter()->hasClipping()) {
            // clipBoundingRect() is in logical coordinates and needs the same mapping as the
            // shapes.
            const QRectF r = painter()->combinedTransform().mapRect(painter()->clipBoundingRect());
            // The key is the rounded rectangle, so clips that agree to two decimals share one
            // definition. The first one becomes "clip1", and later elements with the same key only
            // refer to it.
            const QString key = QStringLiteral("%1 %2 %3 %4").arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()));
            auto it = clips_.find(key);
            if (it == clips_.end()) {
                it = clips_.insert(key, QStringLiteral("clip%1").arg(clips_.size() + 1));
                body += QStringLiteral("<clipPath id=\"%1\"><rect x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"/></clipPath>\n")
                            .arg(*it, num(r.x()), num(r.y()), num(r.width()), num(r.height()));
            }
            clip = QStringLiteral(" clip-path=\"url(#%1)\"").arg(*it);
        }
        if (clip.isEmpty()) {
            body += text;
        } else {
            // The attribute goes in before the element's closing "/>" or ">".
            const qsizetype at = text.startsWith(QLatin1String("<text")) ? text.indexOf(QLatin1Char('>'))
                                                                        : text.size() - 2;
            // In a text element the first ">" ends the opening tag, because escaped() has turned
            // any in the family or content into an entity.
            body += text.left(at) + clip + text.mid(at);
        }
        body += QLatin1Char('\n');
    }

    QMap<QString, QString> clips_;
};

// At least one pixel each way, since a viewBox with a zero side turns off rendering.
SvgDrawing::SvgDrawing(const QSize &size, const QString &title)
    : size_(size.expandedTo(QSize(1, 1)))
    , title_(title)
    , engine_(std::make_unique<SvgPaintEngine>())
{
}

// Defined here, where SvgPaintEngine is a complete type, as the unique_ptr needs to delete it.
SvgDrawing::~SvgDrawing() = default;

QPaintEngine *SvgDrawing::paintEngine() const { return engine_.get(); }

int SvgDrawing::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    // 96 pixels are 25.4 mm, rounded to 25.
    case PdmWidthMM: return qRound(size_.width() * 25.4 / Dpi);
    case PdmHeightMM: return qRound(size_.height() * 25.4 / Dpi);
    case PdmNumColors: return 0x7fffffff;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return Dpi;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
    }
}

QByteArray SvgDrawing::document() const
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%1\" height=\"%2\" "
                                 "viewBox=\"0 0 %1 %2\">\n")
                      .arg(size_.width())
                      .arg(size_.height());
    if (!title_.isEmpty())
        out += QStringLiteral("<title>%1</title>\n").arg(escaped(title_));
    out += engine_->body;
    out += QStringLiteral("</svg>\n");
    return out.toUtf8();
}

bool writeSvgFile(const QString &path, const QSize &size, const QString &title,
                  const std::function<void(QPainter &)> &paint, QString *error)
{
    SvgDrawing svg(size, title);
    {
        // The inner block ends the painter before document() reads the engine's body.
        QPainter p(&svg);
        paint(p);
    }
    QSaveFile f(path);
    const QByteArray doc = svg.document();
    // QSaveFile writes to a temporary file and puts it in place on commit(). A failed open or
    // short write stops the chain before that, and an existing file at the path stays as it was.
    const bool ok = f.open(QIODevice::WriteOnly) && f.write(doc) == doc.size() && f.commit();
    if (!ok && error)
        *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
    return ok;
}

} // namespace pliv::ui
