#pragma once

#include <QStyledItemDelegate>

namespace korvel {

class CLogListBox;

// Measures and draws the log list's items: the mark icon in a box of its own at the left,
// the text word-wrapped and centred vertically in the rest of the row.
class LogItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kIconBoxExtraWidth = 6;
    static constexpr int kIconBoxExtraHeight = 4;
    static constexpr int kRowPadding = 4;

    explicit LogItemDelegate(CLogListBox* list);

    // MeasureItem: the text's wrapped height beside the icon column in the desktop's
    // default font, at least the icon height + 4, plus 4.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // DrawItem.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    static constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextExpandTabs;

    QRect MeasureText(const QString& text, int width, int extraFlags) const;
    int IconBoxWidth() const;

    CLogListBox* m_list;
};

}  // namespace korvel
