#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <map>

#include "resources/dialog_templates.h"

namespace korvel {

// Dialog units to pixels for the 8-point dialog font at 96 dpi: base units of 6 x 13
// pixels, so x * 6 / 4 and y * 13 / 8.
struct DialogUnits {
    static int X(int units) { return units * 6 / 4; }
    static int Y(int units) { return units * 13 / 8; }
    static QRect ToPixels(int x, int y, int cx, int cy) { return QRect(X(x), Y(y), X(cx), Y(cy)); }
};

// Makes a template's controls as child widgets of a dialog, at their template places.
class DialogBuilder {
public:
    // Makes the widget for one control, or returns null to let the builder make its own.
    using Factory = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;
    using Controls = std::map<int, QWidget*>;

    // Sizes `dialog` to the template and makes every control; returns them by id.
    static Controls Build(const DialogTemplate& dialogTemplate, QWidget* dialog,
                          const Factory& factory = {});

private:
    static QWidget* Make(const ControlTemplate& control, QWidget* parent);
};

}  // namespace korvel
