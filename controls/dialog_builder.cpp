/*
 * Builds a dialog's child widgets from a template. For each control, Build asks the caller's
 * factory first and falls back on Make, then names, places and shows or hides the widget the same
 * way whichever made it. The widgets belong to the dialog through Qt's parent link, so the
 * returned map only points to them and must not be used after the dialog is gone.
 */
#include "controls/dialog_builder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>

#include "controls/color_label.h"
#include "controls/image_button.h"
#include "controls/level_bar.h"
#include "controls/themed_image_button.h"

namespace korvel {

DialogBuilder::Controls DialogBuilder::Build(const DialogTemplate& dialogTemplate, QWidget* dialog,
                                             const Factory& factory) {
    dialog->resize(DialogUnits::X(dialogTemplate.cx), DialogUnits::Y(dialogTemplate.cy));
    Controls controls;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = factory ? factory(control, dialog) : nullptr;
        if (widget == nullptr) {
            widget = Make(control, dialog);
        }
        widget->setObjectName(QString("control_%1").arg(control.id));
        // The conversion drops fractions: a height of 14 units is 14 * 13 / 8 = 22 pixels. This
        // replaces any geometry the factory set.
        widget->setGeometry(DialogUnits::ToPixels(control.x, control.y, control.cx, control.cy));
        widget->setVisible((control.style & kHidden) == 0);
        // Should two controls share an id, both widgets exist but the map holds the later one.
        controls[control.id] = widget;
    }
    return controls;
}

QWidget* DialogBuilder::Make(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case ControlKind::kColorLabel:
        // A picture is a label as well; only its text, frame and alignment are set here, not an
        // image.
        case ControlKind::kPicture: {
            auto* label = new CColorLabel(parent);
            label->setText(text);
            if ((control.style & kCentreText) != 0) {
                label->setAlignment(Qt::AlignCenter);
            }
            if ((control.style & kBorder) != 0) {
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
            }
            label->setWordWrap((control.style & kWrap) != 0);
            return label;
        }
        case ControlKind::kGroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::kImageButton:
        case ControlKind::kThemedImageButton: {
            CImageButton* button = control.kind == ControlKind::kThemedImageButton
                                       ? new CThemedImageButton(parent)
                                       : new CImageButton(parent);
            button->setText(text);
            button->SetDefault((control.style & kDefaultButton) != 0);
            return button;
        }
        case ControlKind::kCheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::kEdit:
        // An address field is a plain line edit, so nothing here checks what is typed.
        case ControlKind::kIpAddress: {
            auto* edit = new QLineEdit(text, parent);
            if ((control.style & kPassword) != 0) {
                edit->setEchoMode(QLineEdit::Password);
            }
            return edit;
        }
        // The template's text is not used for this kind or the two below.
        case ControlKind::kComboBox:
            return new QComboBox(parent);
        case ControlKind::kListBox:
            return new QListWidget(parent);
        case ControlKind::kLevelBar: {
            auto* bar = new CLevelBar(parent);
            bar->SetBorder((control.style & kBorder) != 0);
            return bar;
        }
    }
    // A kind with no case above gets an empty widget, so Build still has something to name and
    // place.
    return new QWidget(parent);
}

}  // namespace korvel
