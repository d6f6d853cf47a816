/*
 * Drives the custom widgets and the dialog builder without a user: the tests call setters or send
 * Qt events, then read back return codes, geometry, palettes or pixels. A setter that can refuse
 * answers 0 for success and another number for a refusal. Pixel tests render the widget with
 * grab() and compare single pixels with a slot colour or with the source picture. The dialog tests
 * fix a start size, anchor controls where they need them, call OnInitDialog and show the window,
 * in that order, before they resize or drag it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QMouseEvent>

#include "controls/color_label.h"
#include "controls/dialog_builder.h"
#include "controls/image_button.h"
#include "controls/level_bar.h"
#include "controls/quick_tooltip.h"
#include "controls/resizable_dialog.h"
#include "monitor/control_ids.h"
#include "resources/dialog_templates.h"
#include "resources/resource_library.h"

namespace korvel {
namespace {

const QColor kMagenta(255, 0, 255);

// Slots run from 0 to 5, so 6 and -1 lie just outside at either end. A refusal must also leave the
// state alone, which is why slot 5 and the offset are read again after one.
TEST(ImageButton, RefusesUnknownColourSlotsAndOffsetStyles) {
    CImageButton button;
    const QColor before = button.ColorSlot(5);
    EXPECT_EQ(button.SetColorSlot(6, Qt::red), 3);
    EXPECT_EQ(button.SetColorSlot(-1, Qt::red), 3);
    EXPECT_EQ(button.ColorSlot(5), before);
    EXPECT_EQ(button.SetColorSlot(5, Qt::red), 0);
    EXPECT_EQ(button.ColorSlot(5), QColor(Qt::red));

    EXPECT_EQ(button.SetPressedOffsetStyle(1), 0);
    EXPECT_EQ(button.PressedOffset(), QPoint(0, 2));
    // The refused style is tried while (0, 2) is in force, so a fall back to a zero offset would
    // show.
    EXPECT_EQ(button.SetPressedOffsetStyle(3), 6);
    EXPECT_EQ(button.PressedOffset(), QPoint(0, 2));
    EXPECT_EQ(button.SetPressedOffsetStyle(2), 0);
    EXPECT_EQ(button.PressedOffset(), QPoint(0, 0));
}

TEST(ImageButton, SizesToItsPictureAtTheSamePlace) {
    QWidget parent;
    CImageButton button(&parent);
    // Starts larger than the picture and away from the origin: SizeToPicture must turn 200 x 60
    // into the picture's 90 x 34 and keep the corner at (17, 9).
    button.setGeometry(17, 9, 200, 60);
    ASSERT_EQ(button.SetBitmapPictures(172, CColorLabel::kPanel), 0);
    button.SizeToPicture();
    EXPECT_EQ(button.geometry(), QRect(17, 9, 90, 34));
    EXPECT_EQ(button.PictureMargins(), QPoint(0, 0));
}

// Loading icons drops the bitmaps, and even a failed bitmap load drops the icons. A caller that
// wants the old picture after a failure has to set it again.
TEST(ImageButton, IconsAndBitmapsReplaceEachOther) {
    CImageButton button;
    ASSERT_EQ(button.SetBitmapPictures(142, kMagenta), 0);
    EXPECT_TRUE(button.HasBitmaps());
    ASSERT_EQ(button.SetIconPictures(239, 238), 0);
    EXPECT_TRUE(button.HasIcons());
    EXPECT_FALSE(button.HasBitmaps());
    // A picture that does not load leaves the button with none.
    EXPECT_EQ(button.SetBitmapPictures(99999, kMagenta), 1);
    EXPECT_FALSE(button.HasIcons());
    EXPECT_FALSE(button.HasBitmaps());
}

TEST(ImageButton, TooltipFollowsItsActivation) {
    CImageButton button;
    button.EnableTooltip(true);  // no tool yet: nothing happens
    EXPECT_TRUE(button.toolTip().isEmpty());
    // Text and activation are separate: the button keeps the text it was given, while Qt's own
    // toolTip() holds it only as long as the tooltip is enabled.
    button.SetTooltip("Battery is charging", false);
    EXPECT_EQ(button.TooltipText(), "Battery is charging");
    EXPECT_TRUE(button.toolTip().isEmpty());
    button.EnableTooltip(true);
    EXPECT_EQ(button.toolTip(), "Battery is charging");
    button.EnableTooltip(false);
    EXPECT_TRUE(button.toolTip().isEmpty());
}

// The badge's corners are magenta: with magenta as the transparent colour the button's
// background slot shows there, by state.
class TransparentBitmap : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 200);
        button = new CImageButton(&window);
        other = new CImageButton(&window);
        other->move(100, 100);
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no pixel is read from a
        // button without its picture.
        ASSERT_EQ(button->SetBitmapPictures(278, kMagenta), 0);
        button->SizeToPicture();
        // Style 2 has a zero offset, so the pressed picture stays put and (4, 4) is still a corner
        // pixel in the pressed test.
        button->SetPressedOffsetStyle(2);
        // Slots 0, 2 and 4 are the pressed, normal and focused backgrounds. Three different
        // colours tell which of them was painted.
        button->SetColorSlot(0, QColor(10, 20, 30));
        button->SetColorSlot(2, QColor(40, 50, 60));
        button->SetColorSlot(4, QColor(70, 80, 90));
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // The focus is parked on the second button, otherwise the first could hold it and paint
        // slot 4 in the normal test. Running the events afterwards lets the activation and focus
        // changes arrive.
        other->setFocus();
        QApplication::processEvents();
    }

    // grab() paints the button as it is at the moment of the call, so a test changes the state
    // first and samples afterwards.
    QColor Corner() const { return button->grab().toImage().pixelColor(4, 4); }
    QColor Centre() const { return button->grab().toImage().pixelColor(37, 37); }

    // The window owns both buttons through Qt's parent link, so the plain pointers need no delete.
    QWidget window;
    CImageButton* button = nullptr;
    CImageButton* other = nullptr;
};

TEST_F(TransparentBitmap, ShowsTheNormalBackground) {
    EXPECT_EQ(Corner(), QColor(40, 50, 60));
    // The centre must be neither the slot colour nor magenta, which shows that the picture itself
    // is drawn and not only its background.
    EXPECT_NE(Centre(), QColor(40, 50, 60));
    EXPECT_NE(Centre(), kMagenta);
}

TEST_F(TransparentBitmap, ShowsThePressedBackground) {
    // setDown() gives the pressed look without a mouse event, so the focus stays on the other
    // button.
    button->setDown(true);
    EXPECT_EQ(Corner(), QColor(10, 20, 30));
}

TEST_F(TransparentBitmap, ShowsTheFocusedBackground) {
    button->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(Corner(), QColor(70, 80, 90));
}

TEST(ColorLabel, PresetStylesApplyColoursAndTheBoldFont) {
    CColorLabel label;
    const QFont dialogFont = label.font();
    label.SetBackColor(QColor(1, 2, 3));
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(1, 2, 3));
    EXPECT_EQ(label.font(), dialogFont);  // the colour alone keeps the dialog font

    label.ApplyPageLabelStyle();
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(247, 251, 252));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(76, 1, 130));
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(label.font().pixelSize(), CColorLabel::kFontPixels);
    // Both sides go through QFontInfo, which names the font really used. A machine without Arial
    // substitutes another family, and the comparison still holds there.
    EXPECT_EQ(QFontInfo(label.font()).family(), QFontInfo(QFont("Arial")).family());

    label.ApplyHeadingStyle();
    EXPECT_EQ(label.palette().color(QPalette::Window), QColor(76, 1, 130));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::white));
}

// Positions are clamped into the range: 25000 becomes 20000 and -5 becomes 0. An empty range such
// as 7 to 7 has the span 1, so a division by the span stays defined.
TEST(LevelBar, ClampsPositionsAndNeverDividesByZero) {
    CLevelBar bar;
    bar.SetBarRange(0, 20000);
    bar.SetBarPosition(25000);
    EXPECT_EQ(bar.BarPosition(), 20000);
    bar.SetBarRange(0, 100);
    bar.SetBarPosition(-5);
    EXPECT_EQ(bar.BarPosition(), 0);
    bar.SetBarRange(7, 7);
    EXPECT_EQ(bar.Span(), 1);
    EXPECT_EQ(bar.SetFillBitmap(99999, true), 1);
}

// A 32 x 100 bar with the 30-pixel-wide fill picture: on screen, column x shows picture
// column (x + 1) mod 30 and the last column keeps the black frame.
class LevelBarFill : public ::testing::Test {
protected:
    // Two pixels wider than the picture, so the second tile begins inside the bar and the seam can
    // be tested.
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 100;

    void SetUp() override {
        bar.resize(kWidth, kHeight);
        ASSERT_EQ(bar.SetFillBitmap(298, true), 0);
        picture = ResourceLibrary::Bitmap(298);
        // Fill() and the column numbers in the tests rest on this size, so another picture stops
        // the test here instead of failing on pixels later.
        ASSERT_EQ(picture.width(), 30);
        ASSERT_EQ(picture.height(), 184);
    }

    // RGB32 has no alpha channel, so a comparison of two pixels depends on their colours alone.
    QImage Render() { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The picture pixel the fill shows at screen row `y` when n rows are filled.
    QColor Fill(int pictureColumn, int y, int n) const {
        // For n filled rows the bar paints n + 1, lined up with the bottom of the picture. With n
        // = 19 the first screen row is 100 - 19 - 1 = 80 and shows picture row 184 - 20 = 164;
        // screen row 99 shows picture row 183, the last one.
        const int firstScreenRow = kHeight - n - 1;
        return picture.pixelColor(pictureColumn, picture.height() - (n + 1) + (y - firstScreenRow));
    }

    CLevelBar bar;
    QImage picture;
};

TEST_F(LevelBarFill, EmptyBarShowsOneRowAtTheBottom) {
    bar.SetBarRange(0, 100);
    bar.SetBarPosition(0);
    EXPECT_EQ(bar.FillRows(kHeight), 0);
    const QImage image = Render();
    EXPECT_EQ(image.pixelColor(5, kHeight - 1), Fill(6, kHeight - 1, 0));
    // The row above is left as the background is, like the unfilled top.
    EXPECT_EQ(image.pixelColor(5, kHeight - 2), image.pixelColor(5, 1));
    EXPECT_NE(image.pixelColor(5, kHeight - 2), image.pixelColor(5, kHeight - 1));
}

TEST_F(LevelBarFill, FullBarCoversTheWholeHeight) {
    bar.SetBarRange(0, 100);
    bar.SetBarPosition(100);
    EXPECT_EQ(bar.FillRows(kHeight), kHeight - 1);
    const QImage image = Render();
    // With n = 99 the fill starts at screen row 0, so rows 0, 50 and 99 show picture rows 84, 134
    // and 183.
    for (int y : {0, kHeight / 2, kHeight - 1}) {
        EXPECT_EQ(image.pixelColor(10, y), Fill(11, y, kHeight - 1)) << "row " << y;
    }
}

TEST_F(LevelBarFill, VoltageRangeAtFourThousandIsTwentyPercent) {
    bar.SetBarRange(0, 20000);
    bar.SetBarPosition(4000);
    EXPECT_EQ(bar.Percent(), 20);
    // The single-precision hundredth lies slightly below 0.01, so the product ends just under 20
    // and truncation gives 19. Rounding or double-precision arithmetic in FillRows would change
    // this result.
    const int n = bar.FillRows(kHeight);
    EXPECT_EQ(n, 19);  // 100 x the single-precision hundredth x 20, truncated
    const QImage image = Render();
    // Row 80 is the topmost painted row. Row 79 above it must match row 1, which lies in the
    // unfilled part of the same column.
    EXPECT_EQ(image.pixelColor(3, kHeight - n - 1), Fill(4, kHeight - n - 1, n));
    EXPECT_EQ(image.pixelColor(3, kHeight - n - 2), image.pixelColor(3, 1));
}

// Walks over the seam: screen columns 28, 29 and 30 show picture columns 29, 0 and 1. Column 31
// would show picture column 2 if the frame did not cover it.
TEST_F(LevelBarFill, TwoTilesAcrossThirtyTwoPixels) {
    bar.SetBarRange(0, 100);
    bar.SetBarPosition(100);
    const QImage image = Render();
    const int y = kHeight / 2;
    const int n = kHeight - 1;
    EXPECT_EQ(image.pixelColor(0, y), Fill(1, y, n));    // the first column falls outside
    EXPECT_EQ(image.pixelColor(28, y), Fill(29, y, n));  // end of the first tile
    EXPECT_EQ(image.pixelColor(29, y), Fill(0, y, n));   // x = 30 of the off-screen picture
    EXPECT_EQ(image.pixelColor(30, y), Fill(1, y, n));
    EXPECT_EQ(image.pixelColor(31, y), QColor(Qt::black));  // the frame's last column stays
}

TEST(ResizableDialog, AnchoredControlsFollowTheWindow) {
    CResizableDialog dialog;
    // The start size has to be set before AnchorControl, which measures each control's margins
    // against the dialog's size at that moment.
    dialog.resize(200, 100);
    auto* corner = new QWidget(&dialog);
    corner->setGeometry(150, 70, 20, 20);
    auto* list = new QListWidget(&dialog);
    list->setGeometry(10, 10, 100, 50);
    auto* loose = new QWidget(&dialog);
    loose->setGeometry(5, 80, 10, 10);
    // The pairs are percentages of the dialog's width and height, first for the control's top-left
    // corner, then for its bottom-right. Both at 100 move the control; 0 and 100 stretch it.
    dialog.AnchorControl(corner, {100, 100}, {100, 100});
    dialog.AnchorControl(list, {0, 0}, {100, 100});
    dialog.OnInitDialog();
    // Qt holds back the resize event of a hidden widget until it is shown, so the dialog must be
    // visible for the controls to follow at once.
    dialog.show();

    // The dialog grows by 40 x 30: the corner control moves from (150, 70) to (190, 100), the list
    // grows from 100 x 50 to 140 x 80, and the control without an anchor stays.
    dialog.resize(240, 130);
    EXPECT_EQ(corner->geometry(), QRect(190, 100, 20, 20));
    EXPECT_EQ(list->geometry(), QRect(10, 10, 140, 80));
    EXPECT_EQ(loose->geometry(), QRect(5, 80, 10, 10));

    // Never smaller than at set-up.
    EXPECT_EQ(dialog.minimumSize(), QSize(200, 100));
    dialog.resize(150, 60);
    EXPECT_EQ(dialog.size(), QSize(200, 100));
    EXPECT_EQ(corner->geometry(), QRect(150, 70, 20, 20));
}

TEST(QuickTooltip, ImageButtonsAskForAHundredMillisecondsAndFourHundredPixels) {
    CImageButton button;
    const auto* tooltip = button.findChild<QuickTooltip*>();
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->Timer().interval(), 100);
    EXPECT_TRUE(tooltip->Timer().isSingleShot());
    // sendEvent() delivers at once, so the timer can be checked without running the event loop or
    // waiting for the 100 milliseconds.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(tooltip->Timer().isActive()) << "the wait starts when the pointer comes";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(tooltip->Timer().isActive());
}

TEST(QuickTooltip, LongLinesBreakBetweenWordsWithinTheWidth) {
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(QuickTooltip::Wrap("Battery is using", metrics, 400), "Battery is using");
    EXPECT_EQ(QuickTooltip::Wrap("two\nlines", metrics, 400), "two\nlines");
    QString text;
    for (int i = 0; i < 40; ++i) {
        text += QString("word%1 ").arg(i);
    }
    // Trimmed first, because the loop leaves a space after the last word that would spoil the
    // check of the line ends.
    const QString wrapped = QuickTooltip::Wrap(text.trimmed(), metrics, 400);
    EXPECT_GT(wrapped.count('\n'), 0);
    for (const QString& line : wrapped.split('\n')) {
        EXPECT_LE(metrics.horizontalAdvance(line), 400) << line.toStdString();
        EXPECT_FALSE(line.startsWith(' ') || line.endsWith(' ')) << "broken between words";
    }
    // Turning each line break back into one space must give the input again, so a break takes the
    // place of exactly one space. The copy is needed because replace() changes the string it is
    // called on.
    EXPECT_EQ(QString(wrapped).replace('\n', ' '), text.trimmed()) << "nothing lost";
    const QString word(200, 'x');
    EXPECT_EQ(QuickTooltip::Wrap(word, metrics, 400), word) << "a word is never cut";
}

// Presses the left button in the middle of `widget`, moves by `delta` and lets go.
void Drag(QWidget* widget, QPoint delta) {
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // A move has no button of its own but reports the left one as held; the release names the left
    // button and reports none held. Qt's real events follow the same pattern.
    QMouseEvent move(QEvent::MouseMove, local + delta, global + delta, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + delta, global + delta, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

struct BorderDrag {
    const char* name;
    Qt::Edges edges;
    QPoint delta;
    QRect expected;  // from (100, 100, 200, 100), minimum 200 x 100
};

// GoogleTest finds this overload by argument type and prints the case's name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const BorderDrag& c, std::ostream* os) {
    *os << c.name;
}

class ResizeBorders : public testing::TestWithParam<BorderDrag> {};

TEST_P(ResizeBorders, EverySideAndCornerResizesTheWindow) {
    CResizableDialog dialog(nullptr, Qt::Window | Qt::FramelessWindowHint);
    // The size at OnInitDialog becomes the minimum, so this line also sets the limit that the
    // inward drag runs into.
    dialog.setGeometry(100, 100, 200, 100);
    dialog.OnInitDialog();
    dialog.show();
    ResizeBorder* border = nullptr;
    for (ResizeBorder* b : dialog.Borders()) {
        // The edges are compared as a whole, so asking for the left edge does not pick the strip
        // of the top-left corner.
        border = b->Edges() == GetParam().edges ? b : border;
    }
    ASSERT_NE(border, nullptr);
    EXPECT_TRUE(border->isVisible());
    const QRect strip = border->geometry();
    EXPECT_TRUE(dialog.rect().contains(strip));
    // Tested bit by bit, so the strip of a corner must meet the condition of both its sides.
    if ((GetParam().edges & Qt::LeftEdge) != 0) {
        EXPECT_EQ(strip.left(), 0);
    }
    if ((GetParam().edges & Qt::BottomEdge) != 0) {
        // QRect::bottom() is the last row inside the rectangle, hence the height less one.
        EXPECT_EQ(strip.bottom(), dialog.height() - 1);
    }
    Drag(border, GetParam().delta);
    EXPECT_EQ(dialog.geometry(), GetParam().expected);
}

// A strip follows only its own direction: the left drag by (-40, 7) moves x to 60 and widens to
// 240, and the 7 has no effect. The inward drag by 50 would leave a width of 150, below the
// minimum, so nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Drags, ResizeBorders,
    testing::Values(
        BorderDrag{"left_outwards", Qt::LeftEdge, {-40, 7}, {60, 100, 240, 100}},
        BorderDrag{"right_outwards", Qt::RightEdge, {30, 0}, {100, 100, 230, 100}},
        BorderDrag{"top_outwards", Qt::TopEdge, {5, -20}, {100, 80, 200, 120}},
        BorderDrag{"bottom_outwards", Qt::BottomEdge, {0, 25}, {100, 100, 200, 125}},
        BorderDrag{"top_left_corner", Qt::TopEdge | Qt::LeftEdge, {-10, -10}, {90, 90, 210, 110}},
        BorderDrag{
            "bottom_right_corner", Qt::BottomEdge | Qt::RightEdge, {10, 20}, {100, 100, 210, 120}},
        BorderDrag{
            "left_inwards_stops_at_the_minimum", Qt::LeftEdge, {50, 0}, {100, 100, 200, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// The anchor point is 101 * 50 / 100 = 50, which gives the margins -40 and -20. At 103 it is 51,
// so the corners land on 11 and 31 and the size stays 20. Rounding up in just one of the two
// places would shift the control by a pixel.
TEST(ResizableDialog, HalfwayAnchorsTruncateTowardZero) {
    CResizableDialog dialog;
    dialog.resize(101, 101);
    auto* control = new QWidget(&dialog);
    control->setGeometry(10, 10, 20, 20);
    dialog.AnchorControl(control, {50, 50});  // bottom-right follows the same point
    const ControlAnchor& anchor = dialog.Anchors().front();
    EXPECT_EQ(anchor.topLeftMargin, QPoint(10 - 50, 10 - 50));
    EXPECT_EQ(anchor.bottomRightMargin, QPoint(30 - 50, 30 - 50));
    dialog.OnInitDialog();
    dialog.show();
    dialog.resize(103, 103);  // 103 * 50 / 100 = 51
    EXPECT_EQ(control->geometry(), QRect(11, 11, 20, 20));
}

TEST(DialogBuilder, PlacesTheLogWindowInPixels) {
    QWidget dialog;
    const DialogTemplate* layout = DialogTemplates::Find(DialogTemplates::kSystemLog);
    ASSERT_NE(layout, nullptr);
    const DialogBuilder::Controls controls = DialogBuilder::Build(*layout, &dialog);
    // Template units become pixels by 6/4 across and 13/8 down, in whole numbers: 203 gives 304
    // and 222 gives 360, with the fraction dropped.
    EXPECT_EQ(dialog.size(), QSize(203 * 6 / 4, 222 * 13 / 8));
    EXPECT_EQ(controls.at(control::system_log::kList)->geometry(), QRect(13, 32, 270, 284));
    EXPECT_EQ(controls.at(1)->geometry(), QRect(265, 325, 31, 30));
    // The casts are unchecked, so they hold only while the template gives id 1 an image button and
    // the clock's id a label.
    EXPECT_TRUE(static_cast<CImageButton*>(controls.at(1))->IsDefault());
    EXPECT_EQ(static_cast<QLabel*>(controls.at(control::system_log::kClock))->text(),
              "Current Time");
}

}  // namespace
}  // namespace korvel
