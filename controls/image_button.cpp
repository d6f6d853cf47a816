/*
 * Paints a push button from its own state. The picture setters load one or two pictures and record
 * which kind is held; each paint samples the pressed and focused flags once, then draws
 * background, border, picture and caption from them. Colours sit in six slots seeded from the
 * palette, even ones for backgrounds and odd ones for text. Tooltip text goes into the widget's
 * own toolTip, which a QuickTooltip child reads when it is due to show.
 */
#include "controls/image_button.h"

#include "controls/quick_tooltip.h"

#include <QEvent>
#include <QPainter>

#include "resources/resource_library.h"

namespace korvel {

namespace {

// The bitmap with every pixel of `transparent` made see-through: the mask of the button.
QImage Masked(const QImage& bitmap, QColor transparent) {
    // Format_ARGB32 holds one QRgb per pixel, which the scan-line cast below relies on, and gives
    // each pixel an alpha to clear.
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out of the comparison: 255, 0, 255 gives the key 0xFF00FF, which matches the
    // opaque pixel 0xFFFF00FF.
    const QRgb key = transparent.rgb() & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((row[x] & 0xFFFFFF) == key) {
                row[x] = 0;
            }
        }
    }
    return image;
}

}  // namespace

CImageButton::CImageButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    ResetColours();
    new QuickTooltip(this);
}

void CImageButton::ResetColours() {
    const QPalette palette = this->palette();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        m_colours[static_cast<std::size_t>(slot)] =
            slot % 2 == 0 ? palette.color(QPalette::Button) : palette.color(QPalette::ButtonText);
    }
}

void CImageButton::FreePictures() {
    m_kind = Kind::kNone;
    m_inIcon = m_outIcon = QPixmap();
    m_inBitmap = m_outBitmap = QImage();
}

int CImageButton::SetBitmapPictures(int inId, QColor inTransparent, int outId,
                                    QColor outTransparent) {
    // The old pictures go before the new ones load, so a failed load leaves no picture at all and
    // not a mix of old and new.
    FreePictures();
    const QImage in = ResourceLibrary::Bitmap(inId);
    const QImage out = outId != 0 ? ResourceLibrary::Bitmap(outId) : QImage();
    if (in.isNull() || (outId != 0 && out.isNull())) {
        update();
        return 1;
    }
    m_inBitmap = Masked(in, inTransparent);
    if (!out.isNull()) {
        m_outBitmap = Masked(out, outTransparent);
    }
    m_kind = Kind::kBitmaps;
    update();
    return 0;
}

int CImageButton::SetIconPictures(int inId, int outId) {
    FreePictures();
    const QPixmap in = ResourceLibrary::IconPixmap(inId);
    const QPixmap out = outId != 0 ? ResourceLibrary::IconPixmap(outId) : QPixmap();
    if (in.isNull() || (outId != 0 && out.isNull())) {
        update();
        return 1;
    }
    m_inIcon = in;
    m_outIcon = out;
    m_kind = Kind::kIcons;
    update();
    return 0;
}

QSize CImageButton::PictureSize() const {
    switch (m_kind) {
        case Kind::kIcons:
            return m_inIcon.size();
        case Kind::kBitmaps:
            return m_inBitmap.size();
        case Kind::kNone:
            break;
    }
    return {};
}

void CImageButton::SizeToPicture() {
    const QSize picture = PictureSize();
    if (picture.isEmpty()) {
        return;
    }
    resize(picture);
    // Without a margin the picture covers the full width even beside a caption. DrawCaption then
    // finds no room: a 32 pixel picture puts the caption's left at 32 and its right at 31, a width
    // of 0.
    m_margins = {0, 0};
    update();
}

int CImageButton::SetPressedOffsetStyle(int style, bool redraw) {
    switch (style) {
        case 0:
            m_pressedOffset = {1, 1};
            break;
        case 1:
            m_pressedOffset = {0, 2};
            break;
        case 2:
            m_pressedOffset = {0, 0};
            break;
        default:
            return 6;
    }
    if (redraw) {
        update();
    }
    return 0;
}

int CImageButton::SetColorSlot(int slot, QColor colour, bool redraw) {
    if (slot < 0 || slot >= kSlotCount) {
        return 3;
    }
    m_colours[static_cast<std::size_t>(slot)] = colour;
    if (redraw) {
        update();
    }
    return 0;
}

void CImageButton::SetTooltip(const QString& text, bool activate) {
    // An empty text changes nothing, so this call can replace the stored text but not clear it.
    // EnableTooltip(false) hides the text and keeps it.
    if (text.isEmpty()) {
        return;
    }
    m_tooltipText = text;
    m_tooltipActive = activate;
    ApplyTooltip();
}

void CImageButton::EnableTooltip(bool enable) {
    if (m_tooltipText.isEmpty()) {
        return;  // no tool yet
    }
    m_tooltipActive = enable;
    ApplyTooltip();
}

void CImageButton::ApplyTooltip() {
    // An empty toolTip makes QuickTooltip::Show return early, while the stored text stays ready
    // for EnableTooltip(true).
    setToolTip(m_tooltipActive ? m_tooltipText : QString());
}

QSize CImageButton::sizeHint() const {
    const QSize picture = PictureSize();
    return picture.isEmpty() ? QSize(75, 23) : picture;
}

// A 16 x 16 icon on a 75 x 23 button lands at 29, 3 when alone, and at 3, 3 beside a caption with
// the starting margin. While pressed the offset is added, so style 0 moves the lone icon to 30, 4.
QPoint CImageButton::PicturePosition(QSize picture, bool withCaption) const {
    const int y = (height() - picture.height()) / 2;
    const int x = withCaption ? m_margins.x() : (width() - picture.width()) / 2;
    return QPoint(x, y) + (m_pressed ? m_pressedOffset : QPoint());
}

void CImageButton::paintEvent(QPaintEvent*) {
    m_pressed = isDown();
    m_focused = hasFocus();
    QPainter painter(this);
    const QRect rect = this->rect();
    DrawBackground(painter, rect);
    DrawBorder(painter, rect);
    const QRect captionRect = rect;
    if (m_kind == Kind::kIcons) {
        // The out picture shows only while the button is up. Pressed, or without an out picture,
        // the in picture is drawn.
        DrawIcon(painter, !m_pressed && !m_outIcon.isNull() ? m_outIcon : m_inIcon);
    } else if (m_kind == Kind::kBitmaps) {
        DrawBitmap(painter, !m_pressed && !m_outBitmap.isNull() ? m_outBitmap : m_inBitmap);
    }
    DrawCaption(painter, captionRect);
}

void CImageButton::DrawBackground(QPainter& painter, const QRect& rect) {
    // Pressed wins over focused. DrawCaption picks the slot one higher by the same test, so
    // background and text stay a pair.
    const int slot = m_pressed ? 0 : (m_focused ? 4 : 2);
    painter.fillRect(rect, m_colours[static_cast<std::size_t>(slot)]);
}

void CImageButton::DrawBorder(QPainter& painter, const QRect& rect) {
    if (!m_pressed) {
        return;
    }
    // Sunken: shadow on the top and left edges, highlight on the bottom and right.
    const QPalette palette = this->palette();
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(palette.color(QPalette::Light));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

void CImageButton::DrawIcon(QPainter& painter, const QPixmap& icon) {
    const bool withCaption = !text().isEmpty();
    painter.drawPixmap(PicturePosition(icon.size(), withCaption), icon);
}

void CImageButton::DrawBitmap(QPainter& painter, const QImage& bitmap) {
    const bool withCaption = !text().isEmpty();
    painter.drawImage(PicturePosition(bitmap.size(), withCaption), bitmap);
}

void CImageButton::DrawCaption(QPainter& painter, const QRect& captionRect) {
    if (text().isEmpty()) {
        return;
    }
    QRect area = captionRect;
    // The caption is centred in what the picture leaves: with margin 3 and a 16 pixel icon, a 75
    // pixel wide button gives it columns 19 to 74.
    if (m_kind != Kind::kNone) {
        area.setLeft(m_margins.x() + PictureSize().width());
    }
    if (area.width() <= 0) {
        return;  // a button sized to its picture leaves its caption no room
    }
    if (m_pressed) {
        area.translate(m_pressedOffset);
    }
    const int slot = m_pressed ? 1 : (m_focused ? 5 : 3);
    painter.setPen(m_colours[static_cast<std::size_t>(slot)]);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text());
}

void CImageButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The slots hold copies of palette colours, so they are taken again here. Colours set
        // through SetColorSlot are replaced as well.
        ResetColours();
        update();
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace korvel
