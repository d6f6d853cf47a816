#pragma once

#include <functional>
#include <string>

namespace korvel {

// Failures the user must see. The GUI installs a presenter that shows a dialog; without
// one the text goes to stderr, which is what the headless fronts want.
class MessageBox {
public:
    using Presenter = std::function<void(const std::string& text, const std::string& caption)>;

    static void SetPresenter(Presenter presenter);
    static void Show(const std::string& text, const std::string& caption);
};

}  // namespace korvel
