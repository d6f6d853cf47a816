#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <array>
#include <optional>

namespace korvel {

// A push button that draws itself: a picture (icons, or bitmaps with one transparent
// colour), an optional caption, six colour slots and an optional tooltip.
//
// Colour slots: 0 background while pressed, 1 text while pressed, 2 background normally,
// 3 text normally, 4 background while focused, 5 text while focused.
class CImageButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kSlotCount = 6;
    // The colour the program's bitmaps paint where they are transparent.
    static inline const QColor kBitmapKey{255, 0, 255};

    explicit CImageButton(QWidget* parent = nullptr);

    // 0; 1 when a bitmap cannot be loaded (all pictures are then freed). `outId` 0: none.
    int SetBitmapPictures(int inId, QColor inTransparent, int outId = 0,
                          QColor outTransparent = QColor());
    // 0; 1 when an icon cannot be loaded (all pictures are then freed).
    int SetIconPictures(int inId, int outId = 0);
    void SizeToPicture();
    // 0: offset 1, 1; 1: offset 0, 2; 2: none. 0, or 6 for another style (nothing changes).
    int SetPressedOffsetStyle(int style, bool redraw = true);
    // 0, or 3 for a slot above 5 (nothing changes).
    int SetColorSlot(int slot, QColor colour, bool redraw = true);
    void SetTooltip(const QString& text, bool activate);
    void EnableTooltip(bool enable);

    void SetDefault(bool isDefault) { m_default = isDefault; }
    bool IsDefault() const { return m_default; }
    QColor ColorSlot(int slot) const { return m_colours.at(static_cast<std::size_t>(slot)); }
    QPoint PressedOffset() const { return m_pressedOffset; }
    QPoint PictureMargins() const { return m_margins; }
    bool HasIcons() const { return m_kind == Kind::kIcons; }
    bool HasBitmaps() const { return m_kind == Kind::kBitmaps; }
    QString TooltipText() const { return m_tooltipText; }
    bool TooltipActive() const { return m_tooltipActive; }

    QSize sizeHint() const override;

protected:
    // Drawing steps, in order; the themed button replaces the first two.
    virtual void DrawBackground(QPainter& painter, const QRect& rect);
    virtual void DrawBorder(QPainter& painter, const QRect& rect);
    virtual void DrawIcon(QPainter& painter, const QPixmap& icon);
    virtual void DrawBitmap(QPainter& painter, const QImage& bitmap);
    virtual void DrawCaption(QPainter& painter, const QRect& captionRect);

    bool Pressed() const { return m_pressed; }
    bool Focused() const { return m_focused; }

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Kind { kNone, kIcons, kBitmaps };

    void FreePictures();
    void ResetColours();
    void ApplyTooltip();
    QSize PictureSize() const;
    QPoint PicturePosition(QSize picture, bool withCaption) const;

    QPoint m_margins{3, 3};
    QPoint m_pressedOffset{1, 1};
    bool m_pressed = false;
    bool m_focused = false;
    bool m_default = false;
    std::array<QColor, kSlotCount> m_colours;

    Kind m_kind = Kind::kNone;
    QPixmap m_inIcon;
    QPixmap m_outIcon;
    // Bitmaps are kept with their transparent pixels already cleared (the mask applied).
    QImage m_inBitmap;
    QImage m_outBitmap;

    QString m_tooltipText;
    bool m_tooltipActive = false;
};

}  // namespace korvel
