/*
 * Turns a resource number into a Qt resource path and loads the picture behind it; the pixmap
 * lookup goes through the icon lookup, so both agree on which icons exist.
 */
#include "resources/resource_library.h"

#include <QFile>
#include <QString>

namespace korvel {

QImage ResourceLibrary::Bitmap(int id) {
    QImage image(QString(":/bitmaps/%1.png").arg(id));
    // Bitmaps are opaque pictures; a fixed format keeps pixel comparisons exact.
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

QIcon ResourceLibrary::Icon(int id) {
    const QString path = QString(":/icons/%1.png").arg(id);
    // QIcon accepts a file name without loading it, so a missing file would otherwise give an icon
    // that is not null.
    if (!QFile::exists(path)) {
        return {};
    }
    QIcon icon;
    icon.addFile(path, QSize(kIconSize, kIconSize));
    const QString large = QString(":/icons/%1@2x.png").arg(id);
    if (QFile::exists(large)) {
        icon.addFile(large, QSize(2 * kIconSize, 2 * kIconSize));
    }
    return icon;
}

QPixmap ResourceLibrary::IconPixmap(int id, int size) {
    const QIcon icon = Icon(id);
    return icon.isNull() ? QPixmap() : icon.pixmap(size, size);
}

}  // namespace korvel
