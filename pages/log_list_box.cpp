/*
 * Holds the log lines as list items whose data roles carry what LogItemDelegate needs to draw
 * them.
 */
#include "pages/log_list_box.h"

#include "pages/log_item_delegate.h"

namespace korvel {

CLogListBox::CLogListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new LogItemDelegate(this));
    // Item heights follow the wrapped text, so they are measured again when the width changes.
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

int CLogListBox::AddLine(const QString& text, int mark) {
    auto* item = new QListWidgetItem(text);
    // The record is complete before addItem, which hands the item to the list, so no row is
    // measured or painted half filled.
    item->setData(kUserValueRole, 0);
    item->setData(kImageIndexRole, mark);
    item->setData(kTextFormatRole, 0);
    item->setData(kStateRole, 0);
    addItem(item);
    return count() - 1;
}

// Keeps the pointer only, so the images must outlive their use here; a new icon size changes the
// row heights, hence the fresh layout.
void CLogListBox::SetImageList(const ImageList* images) {
    m_images = images;
    m_iconSize = images != nullptr ? images->IconSize() : QSize(0, 0);
    doItemsLayout();
    viewport()->update();
}

void CLogListBox::SelectLast() {
    if (count() > 0) {
        setCurrentRow(count() - 1);
        scrollToBottom();
    }
}

}  // namespace korvel
