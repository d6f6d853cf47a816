#pragma once

#include <QListWidget>

#include "controls/image_list.h"

namespace korvel {

// The log window's list: one item per log line, drawn by LogItemDelegate with the line's
// mark icon on the left and its (two-row) text beside it.
class CLogListBox : public QListWidget {
    Q_OBJECT

public:
    // The per-item record, kept in item data roles.
    enum Role {
        kUserValueRole = Qt::UserRole + 1,
        kImageIndexRole,
        kTextFormatRole,
        kStateRole,  // bit 0: disabled (drawn grey, no focus frame)
    };
    enum SelectionMode { kFullRow = 0, kTextArea = 1, kTextOnly = 2 };
    static constexpr int kStateDisabled = 0x1;

    explicit CLogListBox(QWidget* parent = nullptr);

    // Appends `text` with the mark's icon; returns the new item's index.
    int AddLine(const QString& text, int mark);
    void SetImageList(const ImageList* images);
    const ImageList* Images() const { return m_images; }
    QSize IconSize() const { return m_iconSize; }
    int RowSelectionMode() const { return m_selectionMode; }
    void SelectLast();

private:
    const ImageList* m_images = nullptr;
    QSize m_iconSize{0, 0};
    int m_selectionMode = kFullRow;
};

}  // namespace korvel
