#pragma once

#include <QPixmap>
#include <QSize>
#include <vector>

#include "resources/resource_library.h"

namespace korvel {

// Icons of one size, by index.
class ImageList {
public:
    explicit ImageList(QSize size) : m_size(size) {}

    // Appends the icon resource `id` at the list's size; false when it does not load.
    bool AddIcon(int id) {
        const QPixmap icon = ResourceLibrary::IconPixmap(id, m_size.width());
        m_icons.push_back(icon);
        return !icon.isNull();
    }
    QSize IconSize() const { return m_size; }
    int Count() const { return static_cast<int>(m_icons.size()); }
    // A null pixmap for an index outside the list.
    QPixmap At(int index) const {
        return index >= 0 && index < Count() ? m_icons[static_cast<std::size_t>(index)] : QPixmap();
    }

private:
    QSize m_size;
    std::vector<QPixmap> m_icons;
};

}  // namespace korvel
