// Build tool: renders the program's hand-written SVG icons to PNG, for desktops and icon themes
// that want bitmaps. Qt's SVG module is not part of the build, so this draws the few elements the
// icons use (rect with rx, circle, line, polygon, polyline; fill, stroke, stroke-width,
// stroke-linecap, stroke-linejoin; colours as #rrggbb or "none") and fails on anything else, so
// an icon edited beyond that subset is noticed at build time.
//
//   renderpng <in.svg> <out.png> <size>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

// Returns false in every case, so a caller can report an error and give up in one return
// statement.
bool fail(const QString &message)
{
    std::fprintf(stderr, "renderpng: %s\n", qPrintable(message));
    return false;
}

// The word none succeeds but leaves an invalid colour, which drawElement reads as nothing to
// paint. The length and # test comes first because QColor::fromString also takes colour names and
// short forms such as #fff. A text like #12345g passes that test and is turned down by isValid.
bool parseColour(QStringView text, QColor &colour)
{
    if (text == u"none") {
        colour = QColor();
        return true;
    }
    if (text.size() != 7 || !text.startsWith(u'#'))
        return false;
    colour = QColor::fromString(text);
    return colour.isValid();
}

// Commas count as spaces, so "0,0 10,5" splits into four numbers and gives the points (0,0) and
// (10,5).
QPolygonF parsePoints(const QString &text)
{
    QPolygonF points;
    const QStringList numbers =
        QString(text).replace(QLatin1Char(','), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < numbers.size(); i += 2)
        points << QPointF(numbers[i].toDouble(), numbers[i + 1].toDouble());
    return points;
}

bool drawElement(QPainter &p, const QXmlStreamReader &xml)
{
    const QXmlStreamAttributes a = xml.attributes();
    // A missing attribute reads as an empty text and so as 0, which is also SVG's default for
    // positions such as x and cx.
    auto num = [&a](const char *name) { return a.value(QLatin1String(name)).toDouble(); };

    // These are SVG's defaults: black fill and, through the invalid colour, no stroke.
    QColor fill(Qt::black);
    QColor stroke;
    if (a.hasAttribute(QLatin1String("fill")) && !parseColour(a.value(QLatin1String("fill")), fill))
        return fail(QStringLiteral("unsupported fill at line %1").arg(xml.lineNumber()));
    if (a.hasAttribute(QLatin1String("stroke")) && !parseColour(a.value(QLatin1String("stroke")), stroke))
        return fail(QStringLiteral("unsupported stroke at line %1").arg(xml.lineNumber()));
    QPen pen(Qt::NoPen);
    if (stroke.isValid()) {
        pen = QPen(stroke, a.hasAttribute(QLatin1String("stroke-width")) ? num("stroke-width") : 1.0);
        const auto cap = a.value(QLatin1String("stroke-linecap"));
        // Qt's own pen defaults are a square cap and a bevel join, so SVG's defaults, butt and
        // miter, have to be set explicitly.
        pen.setCapStyle(cap == u"round" ? Qt::RoundCap : cap == u"square" ? Qt::SquareCap : Qt::FlatCap);
        const auto join = a.value(QLatin1String("stroke-linejoin"));
        pen.setJoinStyle(join == u"round" ? Qt::RoundJoin : join == u"bevel" ? Qt::BevelJoin : Qt::MiterJoin);
    }
    // Pen and brush stay on the painter between elements, so both are set each time, even to none.
    p.setPen(pen);
    p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));

    const QStringView name = xml.name();
    if (name == u"rect") {
        const QRectF r(num("x"), num("y"), num("width"), num("height"));
        const double rx = num("rx");
        p.drawRoundedRect(r, rx, a.hasAttribute(QLatin1String("ry")) ? num("ry") : rx);
    } else if (name == u"circle") {
        p.drawEllipse(QPointF(num("cx"), num("cy")), num("r"), num("r"));
    } else if (name == u"line") {
        p.drawLine(QPointF(num("x1"), num("y1")), QPointF(num("x2"), num("y2")));
    } else if (name == u"polygon") {
        p.drawPolygon(parsePoints(a.value(QLatin1String("points")).toString()));
    } else if (name == u"polyline") {
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(parsePoints(a.value(QLatin1String("points")).toString()));
    } else {
        return fail(QStringLiteral("unsupported element <%1> at line %2").arg(name).arg(xml.lineNumber()));
    }
    return true;
}

bool render(const QString &in, const QString &out, int size)
{
    QFile file(in);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(in));
    QXmlStreamReader xml(&file);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    bool root = true;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (root) {
            if (xml.name() != u"svg")
                return fail(QStringLiteral("%1 is no SVG").arg(in));
            // The split is at single spaces: "0 0 24 24" gives the four parts needed, while
            // "0,0,24,24" gives one and is refused.
            const QStringList box =
                xml.attributes().value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
            if (box.size() != 4)
                return fail(QStringLiteral("%1 has no viewBox").arg(in));
            // The painter applies the later call first, so a point is moved to the origin and then
            // scaled. With viewBox "4 4 16 16" and size 32, the point (20,20) becomes (16,16) and
            // then (32,32). Stroke widths scale along with it.
            p.scale(size / box[2].toDouble(), size / box[3].toDouble());
            p.translate(-box[0].toDouble(), -box[1].toDouble());
            root = false;
            continue;
        }
        if (!drawElement(p, xml))
            return false;
    }
    // Malformed XML also ends the loop, since atEnd is true after an error. Checking before the
    // save keeps a half-drawn icon from being written.
    if (xml.hasError())
        return fail(QStringLiteral("%1: %2").arg(in, xml.errorString()));
    p.end();
    if (!image.save(out, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(out));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The comma operator drops the false from fail and returns 2, so wrong arguments can be told
    // from a failed rendering, which returns 1.
    if (argc != 4)
        return fail(QStringLiteral("usage: renderpng <in.svg> <out.png> <size>")), 2;
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    // A size that is not a number converts to 0 and is refused here too.
    if (size <= 0 || size > 1024)
        return fail(QStringLiteral("bad size %1").arg(QString::fromLocal8Bit(argv[3]))), 2;
    return render(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), size) ? 0 : 1;
}
