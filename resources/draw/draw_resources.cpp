// Draws every picture and icon of the program into resources/bitmaps and resources/icons,
// named by resource number, and the desktop icon sizes into packaging/icons. Run it through
// the `draw-resources` target after changing a drawing; the PNG files it writes are what
// the program compiles in.
//
// Bitmaps that a button shows with a transparent colour are drawn without antialiasing on
// their outer edge, so no blended pixel of that colour's neighbours survives around them.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/guarded_main.h"

namespace {

// Both the ground of the page picture and the fill behind buttons and banners, so the corners
// outside a rounded button match the page it lies on. Changing it in one place only would make
// those corners visible.
const QColor kPanel(247, 251, 252);
// Used only behind the round badges, as the colour to be made transparent. No part of a badge that
// should be seen may have exactly this colour.
const QColor kMagenta(255, 0, 255);
const QColor kPurple(76, 1, 130);
const QColor kValueText(64, 0, 128);

// Target directories, without a trailing slash. Main sets both before DrawAll; Bitmap and Icon
// only read them.
QString g_bitmapDir;
QString g_iconDir;

// A picture that cannot be written ends the whole program with status 1, so a caller sees the
// failure. Files written before it stay in place, those after it are not made. The directory must
// already exist, because saving does not create it.
void Save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "draw-resources: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A new QImage has undefined pixels, so the fill is needed even when a drawing covers most of the
// area. The format has no alpha channel: the bitmaps are opaque, and transparency has to come from
// a key colour.
QImage Canvas(int w, int h, const QColor& fill) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// The size is in pixels, not points, so the text keeps its size whatever resolution the image
// reports. If the family is not installed, Qt substitutes another, and the text in the pictures
// then looks different on that machine.
QFont Font(int pixelSize, bool bold, const char* family = "DejaVu Sans") {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The resource number is the whole file name: 274 becomes "/274.png" under the bitmap directory.
// Using a number twice would overwrite the earlier picture.
void Bitmap(int id, const QImage& image) {
    Save(image, g_bitmapDir + QString("/%1.png").arg(id));
}

// --- bitmaps ------------------------------------------------------------------------------

// The sheet's background: a violet title band, a soft body and a frame where the pages sit.
QImage SheetBackground() {
    // The panel colour does not show in the end, as the body gradient covers the whole sheet
    // before anything else is drawn.
    QImage image = Canvas(522, 435, kPanel);
    QPainter p(&image);
    QLinearGradient body(0, 0, 0, 435);
    body.setColorAt(0, QColor(226, 220, 240));
    body.setColorAt(1, QColor(246, 244, 252));
    p.fillRect(image.rect(), body);
    QLinearGradient band(0, 0, 522, 0);
    band.setColorAt(0, kPurple);
    band.setColorAt(1, QColor(130, 80, 190));
    p.fillRect(0, 0, 522, 28, band);
    p.setPen(Qt::white);
    p.setFont(Font(13, true));
    p.drawText(QRect(14, 0, 500, 28), Qt::AlignVCenter | Qt::AlignLeft,
               "Korvel Smart Battery Monitor");
    // Frame around the page area (pages at 43,58, 445 x 280).
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel coordinates put the one-pixel line on whole pixels; at whole coordinates
    // antialiasing would smear it over two. The frame runs from 38.5 to 492.5 across and 54.5 to
    // 342.5 down, which leaves about 4 pixels around the pages.
    p.setPen(QPen(QColor(150, 130, 185), 1));
    // Partly transparent white, so the gradient still shows through inside the frame.
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawRoundedRect(QRectF(38.5, 54.5, 454, 288), 6, 6);
    p.setPen(QColor(120, 100, 150));
    p.setFont(Font(11, false));
    p.drawText(QRect(43, 350, 445, 20), Qt::AlignRight | Qt::AlignVCenter,
               "Two smart packs. One quiet guardian.");
    return image;
}

QImage PageBackground() {
    QImage image = Canvas(445, 280, kPanel);
    QPainter p(&image);
    // Four nested one-pixel outlines form a soft edge, from grey 170 outside to 230 inside.
    // QPainter's outline reaches one pixel beyond the given width, so the first rectangle of 444 x
    // 279 covers the full 445 x 280, and each further one moves in by a pixel on every side.
    for (int i = 0; i < 4; ++i) {
        const int shade = 170 + i * 20;
        p.setPen(QColor(shade, shade, shade + 6));
        p.drawRect(i, i, 444 - 2 * i, 279 - 2 * i);
    }
    return image;
}

// Both states share size, text and position, so switching between the two pictures changes colours
// only and the word does not jump.
QImage Tab(const QString& text, bool selected) {
    QImage image = Canvas(68, 18, selected ? kPurple : QColor(214, 214, 218));
    QPainter p(&image);
    QLinearGradient shine(0, 0, 0, 18);
    // The highlight fades to nothing at the bottom. It is weaker on the selected tab, where a
    // strong white would wash out the purple behind the white word.
    shine.setColorAt(0, QColor(255, 255, 255, selected ? 70 : 150));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), shine);
    p.setPen(selected ? QColor(40, 0, 70) : QColor(160, 160, 168));
    p.drawRect(0, 0, 67, 17);
    p.setPen(selected ? Qt::white : QColor(70, 60, 90));
    p.setFont(Font(10, true));
    p.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// The indicator boxes fill their whole square, so they need no transparent colour.
QImage Box(bool ticked) {
    QImage image = Canvas(22, 22, Qt::white);
    QPainter p(&image);
    p.setPen(QColor(120, 120, 130));
    p.drawRect(0, 0, 21, 21);
    p.setPen(QColor(200, 200, 210));
    p.drawRect(1, 1, 19, 19);
    // Antialiasing starts after the frame, so the frame's lines stay sharp and only the slanted
    // tick is smoothed. The frame is the same in both states.
    if (ticked) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(20, 150, 40), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 11), QPointF(9.5, 16), QPointF(17, 5.5)}));
    }
    return image;
}

// A disc on magenta; its rim is drawn without antialiasing.
// A pack's badge: lit orange "On", grey "Off", or grey "?" while nobody knows (a viewer
// whose service stopped).
QImage Badge(bool on, const char* word) {
    QImage image = Canvas(75, 75, kMagenta);
    QPainter p(&image);
    const QColor rim = on ? QColor(190, 90, 0) : QColor(110, 110, 115);
    // The gradient's centre lies up and left of the disc's centre at 37, which gives a highlight
    // on that side. Beyond the radius of 45 the last colour continues.
    QRadialGradient fill(30, 28, 45);
    fill.setColorAt(0, on ? QColor(255, 200, 90) : QColor(225, 225, 228));
    fill.setColorAt(1, on ? QColor(240, 120, 0) : QColor(150, 150, 156));
    p.setPen(rim);
    p.setBrush(fill);
    // With its outline the disc covers pixels 1 to 73 of 75, leaving one pixel of the key colour
    // on each side.
    p.drawEllipse(1, 1, 72, 72);
    // Switched on only now that the rim is finished. The word lies inside the disc, so its
    // smoothed edges blend with the fill and not with magenta.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(on ? Qt::white : QColor(70, 70, 74));
    p.setFont(Font(22, true));
    p.drawText(QRect(1, 1, 72, 72), Qt::AlignCenter, word);
    return image;
}

// Blue at the top through red to yellow at the bottom, shaded across like a tube so that
// neighbouring columns differ.
QImage LevelFill() {
    // Made without Canvas because the gradient covers every pixel right away.
    QImage image(30, 184, QImage::Format_RGB32);
    QLinearGradient down(0, 0, 0, 184);
    down.setColorAt(0.0, QColor(30, 60, 220));
    down.setColorAt(0.5, QColor(220, 30, 40));
    down.setColorAt(1.0, QColor(250, 225, 30));
    QPainter p(&image);
    p.fillRect(image.rect(), down);
    for (int x = 0; x < 30; ++x) {
        // A half sine across the width, taken at pixel centres, darkens the edges and leaves the
        // middle alone. At x = 0 the sine is about 0.05 and the black overlay gets alpha 85; at x
        // = 15 it is nearly 1 and the alpha is 0.
        const double across = std::sin(3.14159 * (x + 0.5) / 30.0);
        const int alpha = static_cast<int>(90 * (1.0 - across));
        p.fillRect(x, 0, 1, 184, QColor(0, 0, 0, alpha));
    }
    return image;
}

// A command button face: a rounded bar on the panel colour with its word.
QImage ButtonFace(const QString& text, const QColor& colour, int w = 90, int h = 34) {
    QImage image = Canvas(w, h, kPanel);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, colour.lighter(140));
    fill.setColorAt(0.5, colour);
    fill.setColorAt(1, colour.darker(130));
    p.setPen(colour.darker(170));
    p.setBrush(fill);
    p.drawRoundedRect(QRect(1, 1, w - 3, h - 3), 8, 8);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    // Longer labels get the smaller font. "Disconnect" has exactly 10 characters and keeps 13
    // pixels; "Save Config" has 11 and drops to 10. Still longer ones can wrap onto a second line.
    p.setFont(Font(text.size() > 10 ? 10 : 13, true));
    p.drawText(QRect(4, 2, w - 8, h - 4), Qt::AlignCenter | Qt::TextWordWrap, text);
    return image;
}

QImage Banner(const QString& text) {
    QImage image = Canvas(220, 34, kPanel);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 220, 0);
    fill.setColorAt(0, QColor(0, 130, 140));
    fill.setColorAt(1, QColor(40, 170, 120));
    p.setPen(QColor(0, 90, 90));
    p.setBrush(fill);
    p.drawRoundedRect(QRect(1, 1, 217, 31), 6, 6);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    p.setFont(Font(12, true));
    p.drawText(QRect(6, 2, 208, 30), Qt::AlignCenter, text);
    return image;
}

// The painter lives only inside this function, so drawing has ended by the time the caller returns
// its image. The callback gets antialiasing already switched on.
void WithPainter(QImage& image, const std::function<void(QPainter&)>& draw) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
}

QImage Loudspeaker() {
    QImage image = Canvas(32, 32, kPanel);
    WithPainter(image, [](QPainter& p) {
        p.setPen(QPen(kValueText, 1.5));
        p.setBrush(QColor(150, 120, 200));
        p.drawPolygon(QPolygonF({QPointF(4, 12), QPointF(10, 12), QPointF(17, 5), QPointF(17, 27),
                                 QPointF(10, 20), QPointF(4, 20)}));
        p.setBrush(Qt::NoBrush);
        // QPainter counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at -60 and spanning 120 gives a curve open to the left, like a sound wave
        // leaving the speaker.
        p.drawArc(QRectF(14, 9, 10, 14), -60 * 16, 120 * 16);
        p.drawArc(QRectF(14, 4, 16, 24), -60 * 16, 120 * 16);
    });
    return image;
}

QImage GlobeWithPlug() {
    QImage image = Canvas(32, 32, kPanel);
    WithPainter(image, [](QPainter& p) {
        p.setPen(QPen(QColor(0, 90, 160), 1.5));
        p.setBrush(QColor(120, 190, 240));
        p.drawEllipse(QRectF(2, 2, 22, 22));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(8, 2, 10, 22));
        p.drawLine(QPointF(2, 13), QPointF(24, 13));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(90, 90, 90));
        // The plug is drawn after the globe so that it covers the globe's lower right edge.
        p.drawRect(QRectF(19, 20, 10, 8));
        p.drawLine(QPointF(21, 28), QPointF(21, 31));
        p.drawLine(QPointF(27, 28), QPointF(27, 31));
    });
    return image;
}

// Draws a battery into the painter's current coordinates. The level is a share from 0 to 1 and is
// not clamped: above 1 the fill would rise out of the shell. The body excludes the cap, which adds
// a tenth of the height on top, so callers must leave room there: a body at 5.5 with height 25 has
// its cap from 3 to 5.5.
void DrawBattery(QPainter& p, const QRectF& body, double level, const QColor& fill,
                 const QColor& shell) {
    const double w = body.width();
    const QRectF cap(body.center().x() - w * 0.2, body.top() - body.height() * 0.1, w * 0.4,
                     body.height() * 0.1);
    p.setPen(QPen(shell.darker(160), std::max(1.0, w / 14)));
    p.setBrush(shell);
    p.drawRect(cap);
    p.drawRoundedRect(body, w / 8, w / 8);
    // An empty battery gets no fill at all, only its shell.
    if (level > 0) {
        const double inset = std::max(1.5, w / 9);
        const QRectF inner = body.adjusted(inset, inset, -inset, -inset);
        // The fill grows upwards from the bottom of the inner area. For a body of 16 x 25 the
        // inset is about 1.8, the inner height about 21.4, and a level of 0.5 fills the lower
        // 10.7.
        const QRectF filled(inner.left(), inner.bottom() - inner.height() * level, inner.width(),
                            inner.height() * level);
        QLinearGradient g(filled.topLeft(), filled.topRight());
        g.setColorAt(0, fill.lighter(130));
        g.setColorAt(0.5, fill);
        g.setColorAt(1, fill.darker(120));
        // Without this the shell's pen would also outline the fill and make it larger than the
        // level says.
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRect(filled);
    }
}

QImage BatteryWithPlug() {
    QImage image = Canvas(32, 32, kPanel);
    WithPainter(image, [](QPainter& p) {
        DrawBattery(p, QRectF(3, 7, 14, 23), 0.7, QColor(40, 170, 60), QColor(235, 235, 240));
        p.setPen(QPen(QColor(60, 60, 60), 1.5));
        p.setBrush(QColor(90, 90, 90));
        p.drawRect(QRectF(21, 12, 8, 9));
        p.drawLine(QPointF(23, 12), QPointF(23, 7));
        p.drawLine(QPointF(27, 12), QPointF(27, 7));
        p.drawLine(QPointF(25, 21), QPointF(25, 29));
    });
    return image;
}

QImage Logo() {
    QImage image = Canvas(104, 64, kPanel);
    WithPainter(image, [](QPainter& p) {
        QLinearGradient g(0, 0, 104, 64);
        g.setColorAt(0, kPurple);
        g.setColorAt(1, QColor(140, 90, 200));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(2, 2, 100, 60), 10, 10);
        p.setPen(Qt::white);
        p.setFont(Font(22, true));
        p.drawText(QRect(2, 4, 100, 40), Qt::AlignCenter, "Korvel");
        p.setFont(Font(9, false));
        p.drawText(QRect(2, 38, 100, 20), Qt::AlignCenter, "power systems");
    });
    return image;
}

// --- icons --------------------------------------------------------------------------------

using IconDrawing = std::function<void(QPainter&, double size)>;

// Unlike the bitmaps, icons have a real alpha channel, so antialiased edges blend with whatever
// lies behind them. The image must be cleared first, since its pixels start undefined.
QImage IconImage(int size, const IconDrawing& draw) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawings use a grid of 32 x 32 at any size: for 64 pixels the factor is 2, for 16 it is 0.5.
    // Line widths scale along.
    p.scale(size / 32.0, size / 32.0);
    draw(p, size);
    return image;
}

// Writes the normal size and the double one under Qt's "@2x" naming, which Qt picks up on
// high-density screens. Both are drawn afresh from the shapes, so the larger is not a blurred
// enlargement.
void Icon(int id, const IconDrawing& draw) {
    Save(IconImage(32, draw), g_iconDir + QString("/%1.png").arg(id));
    Save(IconImage(64, draw), g_iconDir + QString("/%1@2x.png").arg(id));
}

IconDrawing BatteryIcon(double level, const QColor& fill, const QColor& shell) {
    // The captures are copies because the drawing runs after this function has returned, when
    // references to its parameters would dangle.
    return [=](QPainter& p, double) { DrawBattery(p, QRectF(8, 5.5, 16, 25), level, fill, shell); };
}

IconDrawing Plug() {
    return [](QPainter& p, double) {
        p.setPen(QPen(QColor(120, 0, 0), 1.5));
        p.setBrush(QColor(220, 30, 30));
        p.drawRoundedRect(QRectF(8, 10, 16, 12), 3, 3);
        p.setBrush(QColor(150, 150, 150));
        p.drawRect(QRectF(11, 3, 3, 7));
        p.drawRect(QRectF(18, 3, 3, 7));
        p.setPen(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 22), QPointF(16, 30));
    };
}

IconDrawing CrossSquare(const QColor& colour) {
    return [=](QPainter& p, double) {
        p.setPen(QPen(colour.darker(140), 1));
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 4, 4);
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(22, 22));
        p.drawLine(QPointF(22, 10), QPointF(10, 22));
    };
}

IconDrawing WarningTriangle() {
    return [](QPainter& p, double) {
        p.setPen(QPen(QColor(150, 100, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(255, 200, 30));
        p.drawPolygon(QPolygonF({QPointF(16, 2.5), QPointF(30, 28.5), QPointF(2, 28.5)}));
        p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 11), QPointF(16, 19));
        // A point takes the pen's width and round cap, so this gives the dot of the exclamation
        // mark, 3 units across.
        p.drawPoint(QPointF(16, 24.5));
    };
}

IconDrawing ErrorCircle() {
    return [](QPainter& p, double) {
        p.setPen(QPen(QColor(130, 0, 0), 1.5));
        p.setBrush(QColor(215, 25, 25));
        p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
    };
}

IconDrawing InfoBubble() {
    return [](QPainter& p, double) {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(2.5, 3.5, 27, 19), 6, 6);
        bubble.moveTo(8, 21);
        bubble.lineTo(7, 29);
        bubble.lineTo(15, 21);
        p.setPen(QPen(QColor(20, 70, 150), 1.5));
        p.setBrush(QColor(70, 140, 230));
        // The tail overlaps the bubble between y 21 and 22.5. Merging the two outlines removes the
        // lines crossing inside and keeps the overlap filled, which the path's default odd-even
        // rule would leave empty.
        p.drawPath(bubble.simplified());
        p.setPen(Qt::white);
        p.setFont(Font(15, true, "DejaVu Serif"));
        p.drawText(QRectF(2.5, 3.5, 27, 19), Qt::AlignCenter, "i");
    };
}

// Needs both target directories set and a QGuiApplication alive, as text cannot be drawn without
// one. The numbers are the file names the program's resources go by, so changing one here renames
// a picture.
void DrawAll(const QString& packagingDir) {
    Bitmap(274, SheetBackground());
    Bitmap(265, PageBackground());
    // The two numbers of a tab follow no common offset, so each pair is written out.
    const struct {
        int selected;
        int normal;
        const char* text;
    } tabs[] = {{284, 295, "STATUS"}, {281, 291, "BAT. A"},  {296, 292, "BAT. B"},
                {282, 293, "LAN"},    {285, 294, "SETTING"}, {280, 290, "ABOUT"}};
    for (const auto& tab : tabs) {
        Bitmap(tab.selected, Tab(tab.text, true));
        Bitmap(tab.normal, Tab(tab.text, false));
    }
    Bitmap(142, Box(false));
    Bitmap(275, Box(true));
    Bitmap(277, Badge(false, "Off"));
    Bitmap(278, Badge(true, "On"));
    Bitmap(299, Badge(false, "?"));
    Bitmap(298, LevelFill());
    Bitmap(172, ButtonFace("Connect", QColor(0, 140, 150)));
    Bitmap(192, ButtonFace("Disconnect", QColor(200, 40, 40)));
    Bitmap(254, ButtonFace("Set", QColor(40, 90, 200)));
    Bitmap(253, ButtonFace("Load Default", QColor(200, 40, 40)));
    Bitmap(257, ButtonFace("Save Config", QColor(40, 90, 200)));
    Bitmap(255, ButtonFace("Show Change Pass", QColor(120, 40, 170)));
    Bitmap(256, ButtonFace("Hide Change Pass", QColor(120, 40, 170)));
    Bitmap(279, Loudspeaker());
    Bitmap(286, GlobeWithPlug());
    Bitmap(287, BatteryWithPlug());
    // Both numbers get the same drawing, each in a file of its own, so either can be loaded
    // without a special case.
    Bitmap(288, Banner("USB bridge connected"));
    Bitmap(289, Banner("USB bridge connected"));
    Bitmap(184, Logo());

    const QColor shell(235, 235, 240);
    Icon(103, BatteryIcon(0.85, QColor(40, 110, 230), shell));
    Icon(208, BatteryIcon(1.0, QColor(30, 170, 60), shell));
    const int green[] = {217, 216, 215, 214, 213, 212, 211};  // 90 % down to 30 %
    // The level falls by a tenth per step: i = 0 draws 217 at 0.9, i = 3 draws 214 at 0.6, and i =
    // 6 draws 211 at 0.3. The two levels below that follow separately because they turn red.
    for (int i = 0; i < 7; ++i) {
        Icon(green[i], BatteryIcon(0.9 - 0.1 * i, QColor(30, 170, 60), shell));
    }
    Icon(210, BatteryIcon(0.2, QColor(220, 30, 30), shell));
    Icon(209, BatteryIcon(0.1, QColor(220, 30, 30), shell));
    const int frames[] = {199, 200, 201, 202, 203, 204, 205, 206, 207, 198};  // empty to full
    // Ten frames need nine steps to reach both ends: 199 has level 0 and shows the bare shell, 198
    // has level 1. The divisor must be floating point, as integer division would give 0 for each
    // frame but the last.
    for (int i = 0; i < 10; ++i) {
        Icon(frames[i], BatteryIcon(i / 9.0, QColor(250, 140, 0), shell));
    }
    Icon(230, Plug());
    Icon(238, CrossSquare(QColor(140, 140, 145)));
    Icon(239, CrossSquare(QColor(210, 30, 30)));
    Icon(240, WarningTriangle());
    Icon(241, ErrorCircle());
    Icon(245, InfoBubble());

    // The application icon for desktops, at the usual theme sizes.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // One call to arg replaces both places of %1, so 48 gives "48x48".
        const QString dir = packagingDir + QString("/icons/hicolor/%1x%1/apps").arg(size);
        // Creates missing parents too and accepts a directory that already exists. Its result is
        // not checked here; if the directory is missing, the Save that follows reports it and
        // stops.
        QDir().mkpath(dir);
        Save(IconImage(size, BatteryIcon(0.85, QColor(40, 110, 230), shell)),
             dir + "/korvel-monitor.png");
    }
}

int Main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin while it is
    // constructed. With "offscreen" the drawing works without a display, for instance on a build
    // machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists because Qt removes the options it knows from
    // argc and argv, which leaves only the program name and the two directories. Wrong usage
    // returns 2, apart from the 1 of a failed write.
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw-resources RESOURCES_DIR PACKAGING_DIR\n");
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    g_bitmapDir = resources + "/bitmaps";
    g_iconDir = resources + "/icons";
    QDir().mkpath(g_bitmapDir);
    QDir().mkpath(g_iconDir);
    DrawAll(QString::fromLocal8Bit(argv[2]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return korvel::GuardedMain("korvel-draw-resources", [&] { return Main(argc, argv); });
}
