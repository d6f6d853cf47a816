#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace korvel {

// The program's pictures by resource number, compiled in with the Qt resource system.
class ResourceLibrary {
public:
    static constexpr int kIconSize = 32;

    // The bitmap at its natural size; a null image when there is no such bitmap.
    static QImage Bitmap(int id);
    // The icon with every size drawn for it; a null icon when there is none.
    static QIcon Icon(int id);
    // The icon at `size` x `size` pixels; a null pixmap when there is none.
    static QPixmap IconPixmap(int id, int size = kIconSize);
};

}  // namespace korvel
