/*
 * Sizes and paints the rows of the log list. The view asks sizeHint for a row's height and later
 * paint for its drawing; both go through MeasureText and IconBoxWidth, so the space reserved and
 * the text drawn rest on the same font, wrapping and icon column. The image list and icon size are
 * read from the list at each call, so after a change there the rows need a new layout before their
 * heights fit again.
 */
#include "pages/log_item_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include "pages/log_list_box.h"

namespace korvel {

// The list is also the QObject parent, so it deletes the delegate and m_list stays valid while the
// delegate is in use.
LogItemDelegate::LogItemDelegate(CLogListBox* list) : QStyledItemDelegate(list), m_list(list) {}

QRect LogItemDelegate::MeasureText(const QString& text, int width, int extraFlags) const {
    // The desktop's default font, not the list's own: items come out a little taller.
    const QFontMetrics metrics(QApplication::font());
    // The width is held at 1 or more because a viewport narrower than the icon column would give
    // zero or less; the 100000 leaves the height in effect unbounded, so the result is the wrapped
    // text's own box.
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), kTextFlags | extraFlags,
                                text);
}

// Icons 16 pixels wide give a column of 16 + 6 = 22; without an image list it is 0 and the text
// starts at the row's left edge.
int LogItemDelegate::IconBoxWidth() const {
    return m_list->Images() != nullptr ? m_list->IconSize().width() + kIconBoxExtraWidth : 0;
}

QSize LogItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = m_list->viewport()->width();
    const QString text = index.data(Qt::DisplayRole).toString();
    // Measured where it is drawn: beside the icon column, not across the whole row, or a
    // wrapped entry loses its first and last lines.
    int height = MeasureText(text, width - IconBoxWidth(), 0).height();
    if (m_list->Images() != nullptr) {
        // Text 13 pixels high beside a 16-pixel icon gives max(13, 16 + 4) = 20, and 24 with the
        // row padding.
        height = std::max(height, m_list->IconSize().height() + kIconBoxExtraHeight);
    }
    return {width, height + kRowPadding};
}

void LogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const QVariant imageIndex = index.data(CLogListBox::kImageIndexRole);
    if (!imageIndex.isValid()) {
        return;  // no record: drawn as nothing
    }
    const int textFormat = index.data(CLogListBox::kTextFormatRole).toInt();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    const bool disabled =
        (option.state & QStyle::State_Enabled) == 0 ||
        (index.data(CLogListBox::kStateRole).toInt() & CLogListBox::kStateDisabled);
    const int mode = m_list->RowSelectionMode();
    const ImageList* images = m_list->Images();
    const QSize iconSize = m_list->IconSize();
    const QPalette& palette = option.palette;
    const QColor window = palette.color(QPalette::Base);
    const QColor highlight = palette.color(QPalette::Highlight);
    const QColor windowText = palette.color(QPalette::Text);

    const QRect item = option.rect;
    QRect iconBox = item;
    iconBox.setWidth(IconBoxWidth());
    if (images != nullptr) {
        iconBox.setHeight(iconSize.height() + kIconBoxExtraHeight);
    }
    QRect textArea = item;
    textArea.setLeft(iconBox.left() + iconBox.width());
    const QString text = index.data(Qt::DisplayRole).toString();
    QRect textBox = MeasureText(text, textArea.width(), textFormat);
    // Text 13 pixels high in a row of 24 starts (24 - 13) / 2 = 5 pixels down.
    textBox.moveTopLeft(
        QPoint(textArea.left(), textArea.top() + (textArea.height() - textBox.height()) / 2));

    painter->save();
    if (images != nullptr) {
        // DrawIconBackground: the icon column over the full item height.
        const QRect column(iconBox.left(), item.top(), iconBox.width(), item.height());
        painter->fillRect(
            column, selected && !disabled && mode == CLogListBox::kFullRow ? highlight : window);
    }
    QColor textColour = windowText;
    QColor textBackground = window;
    if (disabled) {
        textColour = palette.color(QPalette::Disabled, QPalette::Text);
    } else if (selected) {
        // Flips the red, green and blue bits, so black text turns white on the highlight; fromRgb
        // ignores the alpha byte.
        textColour = QColor::fromRgb(windowText.rgb() ^ 0xFFFFFF);
        textBackground = highlight;
    }
    // DrawTextBackground.
    painter->fillRect(mode == CLogListBox::kTextOnly ? textBox : textArea, textBackground);
    if (images != nullptr) {
        // DrawIcon.
        const QPixmap icon = images->At(imageIndex.toInt());
        if (!icon.isNull()) {
            // Half of the box's extra 6 by 4 pixels, so the icon has the same margin on opposite
            // sides.
            const QPoint at = iconBox.topLeft() + QPoint(3, 2);
            if (disabled) {
                const QIcon grey(icon);
                painter->drawPixmap(at, grey.pixmap(iconSize, QIcon::Disabled));
            } else {
                painter->drawPixmap(QRect(at, iconSize), icon);
            }
        }
    }
    // This has to be the font MeasureText used, or the text would wrap differently from the box
    // computed for it.
    painter->setFont(QApplication::font());
    painter->setPen(textColour);
    painter->drawText(textBox, kTextFlags | textFormat, text);
    if (focused && !disabled) {
        const QRect frame = mode == CLogListBox::kFullRow    ? item
                            : mode == CLogListBox::kTextArea ? textArea
                                                             : textBox;
        QStyleOptionFocusRect focus;
        focus.rect = frame;
        focus.palette = palette;
        focus.backgroundColor = textBackground;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
    }
    painter->restore();
}

}  // namespace korvel
