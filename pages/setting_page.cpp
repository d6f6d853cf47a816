#include "pages/setting_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <cctype>
#include <climits>

#include "controls/qt_colour.h"
#include "controls/quick_tooltip.h"
#include "monitor/colours.h"
#include "monitor/control_ids.h"
#include "monitor/display_texts.h"
#include "monitor/low_capacity_rule.h"
#include "monitor/product.h"
#include "platform/message_box.h"
#include "resources/dialog_templates.h"

namespace korvel {

namespace {

namespace setting = control::setting;
constexpr int kConnectPicture = 172;
constexpr int kDisconnectPicture = 192;
constexpr int kSetPicture = 254;
constexpr int kBannerPicture = 289;
constexpr auto kButtonRefresh = std::chrono::milliseconds(700);

QString PortText(int port, const char* state) {
    return QString::fromStdString(DisplayTexts::PortStatus(port, state));
}

}  // namespace

CSettingPage::CSettingPage(QWidget* parent)
    : SheetPage(kKind, TabPageName(TabKind::kSetting), parent) {
    // The controls must exist before OnInitDialog, which looks them up by number to fill, style
    // and connect them.
    m_controls = DialogBuilder::Build(*DialogTemplates::Find(DialogTemplates::kSettingPage), this);
    OnInitDialog();
}

CSettingPage::~CSettingPage() = default;

QComboBox* CSettingPage::PortList() const {
    return static_cast<QComboBox*>(m_controls.at(setting::kPortList));
}

QLineEdit* CSettingPage::ThresholdEdit() const {
    return static_cast<QLineEdit*>(m_controls.at(setting::kThresholdEdit));
}

// The enum's value is the index, so the entries of m_options must stay in the order of
// ModuleOption.
CSettingPage::OptionState& CSettingPage::Option(ModuleOption option) {
    return m_options[static_cast<std::size_t>(option)];
}

const CSettingPage::OptionState& CSettingPage::Option(ModuleOption option) const {
    return m_options[static_cast<std::size_t>(option)];
}

void CSettingPage::OnInitDialog() {
    // Row 0 is COM 1 and row 255 is COM 256; SelectedPort relies on this when it adds 1 to the
    // row.
    for (int port = 1; port <= kPorts; ++port) {
        PortList()->addItem(QString("  COM %1").arg(port));
    }
    PortList()->setCurrentIndex(0);
    SetPortStatus(PortText(1, "Disconnect"), ToQColor(colours::kWarningText));

    const struct {
        int id;
        int picture;
        int offsetStyle;
    } pictures[] = {{setting::kOpenButton, kConnectPicture, 0},
                    {setting::kCloseButton, kDisconnectPicture, 0},
                    {setting::kBridgeBanner, kBannerPicture, 2},
                    {setting::kBuzzerToggle, OptionView::kPictureOff, 0},
                    {setting::kBuzzerPicture, 279, 2},
                    {setting::kLanToggle, OptionView::kPictureOff, 0},
                    {setting::kLanPicture, 286, 2},
                    {setting::kPowerToggle, OptionView::kPictureOff, 0},
                    {setting::kPowerPicture, 287, 2},
                    {setting::kSetButton, kSetPicture, 0}};
    for (const auto& p : pictures) {
        Button(p.id)->SetBitmapPictures(p.picture, CColorLabel::kPanel);
        Button(p.id)->SizeToPicture();
        Button(p.id)->SetPressedOffsetStyle(p.offsetStyle, false);
    }
    Button(setting::kOpenButton)->SetTooltip("Press to open COM Port", true);
    Button(setting::kCloseButton)->SetTooltip("Press to close COM Port", true);
    Label(setting::kPortStatus)->SetBackColor(CColorLabel::kPanel);
    // Why a port did not open is a long line: shown soon and wrapped, as the buttons' are.
    new QuickTooltip(Label(setting::kPortStatus));
    Label(setting::kPortCaption)->SetBackColor(CColorLabel::kPanel);
    Label(setting::kPortCaption)->SetForeColor(Qt::black);
    for (int id : {setting::kBuzzerLabel, setting::kPowerLabel, setting::kLanLabel,
                   setting::kThresholdCaption}) {
        Label(id)->ApplyPageLabelStyle();
    }

    // activated reports only the user's choices, so a setCurrentIndex made in code does not open a
    // port.
    connect(PortList(), &QComboBox::activated, this, &CSettingPage::OnSelectPort);
    connect(Button(setting::kOpenButton), &QAbstractButton::clicked, this,
            &CSettingPage::OnOpenPort);
    connect(Button(setting::kCloseButton), &QAbstractButton::clicked, this,
            &CSettingPage::OnClosePort);
    connect(Button(setting::kBuzzerToggle), &QAbstractButton::clicked, this,
            &CSettingPage::OnBuzzerToggle);
    connect(Button(setting::kLanToggle), &QAbstractButton::clicked, this,
            &CSettingPage::OnLanToggle);
    connect(Button(setting::kPowerToggle), &QAbstractButton::clicked, this,
            &CSettingPage::OnPowerToggle);
    connect(Button(setting::kSetButton), &QAbstractButton::clicked, this,
            &CSettingPage::OnSetThreshold);
    // Nothing to open or close before the page is connected to the port.
    Button(setting::kOpenButton)->setEnabled(false);
    Button(setting::kCloseButton)->setEnabled(false);
}

void CSettingPage::Connect(ModuleSteering& steering) {
    m_steering = &steering;
    Button(setting::kOpenButton)->setEnabled(true);
    Button(setting::kCloseButton)->setEnabled(true);
}

void CSettingPage::ShowThreshold(std::int32_t percent) {
    m_thresholdInForce = percent;
    if (!ThresholdEdit()->hasFocus()) {
        ThresholdEdit()->setText(QString::number(percent));
    }
}

void CSettingPage::ShowRefusal(const Failure& failure) {
    if (failure) {
        MessageBox::Show(failure.Describe(), kAppTitle);
    }
}

void CSettingPage::AskPort(bool open) {
    if (m_steering == nullptr) {
        return;
    }
    const int port = SelectedPort();
    const auto done = [page = QPointer<CSettingPage>(this), open, port](const Failure& failure) {
        if (page == nullptr) {
            return;
        }
        const bool isOpen = open && !failure;
        page->m_chosenOpen = isOpen;
        page->SetPortStatus(PortText(port, isOpen ? "Connect" : "Disconnect"),
                            ToQColor(isOpen ? colours::kValueText : colours::kWarningText));
        // The status line has room for the state alone; why an open failed is one pointer
        // rest away.
        page->Label(setting::kPortStatus)->setToolTip(QString::fromStdString(failure.Describe()));
        page->ShowRefusal(failure);
    };
    if (open) {
        m_steering->OpenPort(port, done);
    } else {
        m_steering->ClosePort(done);
    }
}

int CSettingPage::SelectedPort() const {
    return PortList()->currentIndex() + 1;
}

void CSettingPage::OnSelectPort(int row) {
    // The list reports a row chosen again as well; only a change of port, or a port that
    // did not open, is worth an open.
    if (row == m_chosenRow && m_chosenOpen) {
        return;
    }
    m_chosenRow = row;
    // OnOpenPort takes the port from the list and not from the row given here, so the list must
    // stand on that row first.
    PortList()->setCurrentIndex(row);
    OnOpenPort();
}

void CSettingPage::OnOpenPort() {
    AskPort(true);
    RefreshButton(setting::kOpenButton, kConnectPicture);
}

void CSettingPage::OnClosePort() {
    AskPort(false);
    RefreshButton(setting::kCloseButton, kDisconnectPicture);
}

// The page is the timer's context object, so a refresh still pending when the page is destroyed
// never runs.
void CSettingPage::RefreshButton(int button, int picture) {
    // About 700 ms after the click the button takes its picture again, now keyed on magenta.
    QTimer::singleShot(kButtonRefresh, this, [this, button, picture] {
        Button(button)->SetBitmapPictures(picture, CImageButton::kBitmapKey);
        Button(button)->SizeToPicture();
    });
}

void CSettingPage::OnBuzzerToggle() {
    Toggle(ModuleOption::kBuzzer);
}
void CSettingPage::OnLanToggle() {
    Toggle(ModuleOption::kLan);
}
void CSettingPage::OnPowerToggle() {
    Toggle(ModuleOption::kPower);
}

void CSettingPage::Toggle(ModuleOption option) {
    OptionState& state = Option(option);
    const int next = state.pictureState == 1 ? 0 : 1;
    state.pictureState = next;
    state.value = next;
    ShowToggle(option, next);
    if (m_steering == nullptr) {
        return;
    }
    // The buzzer's page value means "silenced".
    const bool on = option == ModuleOption::kBuzzer ? next == 0 : next == 1;
    m_steering->SetOption(option, on,
                          [page = QPointer<CSettingPage>(this), option](const Failure& failure) {
                              if (page == nullptr || !failure) {
                                  return;
                              }
                              // Back to what the module reports: the change was not made.
                              const int reported = page->Option(option).reported;
                              page->ShowOptionValue(option, reported < 0 ? 0 : reported);
                              page->ShowRefusal(failure);
                          });
}

void CSettingPage::ShowToggle(ModuleOption option, int state) {
    const OptionState& o = Option(option);
    Button(o.toggle)->SetBitmapPictures(state == 1 ? kPictureOn : kPictureOff, CColorLabel::kPanel);
    Button(o.toggle)->SizeToPicture();
    if (o.box != 0) {
        static_cast<QCheckBox*>(Control(o.box))->setChecked(o.value != 0);
    }
}

// Stops at the first character that does not fit and never fails: "12abc" gives 12, " -7" gives
// -7, and "abc" or an empty text gives 0.
std::int32_t CSettingPage::ParseThreshold(const QString& text) {
    const std::string s = text.toStdString();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0; ++i) {
        // The cap keeps the next step from overflowing: LLONG_MAX / 20 times 10 plus 9 still fits.
        // It is far above INT32_MAX, so an overlong number still ends at the clamp below, as
        // 2147483647.
        value = std::min<long long>(value * 10 + (s[i] - '0'), LLONG_MAX / 20);
    }
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

void CSettingPage::OnSetThreshold() {
    const std::int32_t threshold = ParseThreshold(ThresholdEdit()->text());
    if (threshold < LowCapacityRule::kMinimumThreshold) {
        MessageBox::Show(kThresholdTooLow, kAppTitle);
        return;
    }
    if (m_steering != nullptr) {
        m_steering->SetThreshold(
            threshold, [page = QPointer<CSettingPage>(this), threshold](const Failure& failure) {
                if (page == nullptr) {
                    return;
                }
                if (!failure) {
                    page->m_thresholdInForce = threshold;
                    return;
                }
                // Refused by the monitor: the field goes back to what it works with, as a
                // refused toggle goes back to the module's state.
                if (page->m_thresholdInForce) {
                    page->ThresholdEdit()->setText(QString::number(*page->m_thresholdInForce));
                }
                page->ShowRefusal(failure);
            });
    }
}

void CSettingPage::ApplyLayout(const SheetLayout& layout) {
    ShowLanOption(layout.showLanOption);
    ShowPowerOption(layout.showPowerOption);
}

// Recording the row as chosen and open means that picking it again in the list does not open the
// port a second time.
void CSettingPage::SelectPortItem(int index) {
    // The search chooses the port it opened.
    m_chosenRow = index;
    m_chosenOpen = true;
    PortList()->setCurrentIndex(index);
}

void CSettingPage::SetPortStatus(const QString& text, QColor colour) {
    Label(setting::kPortStatus)->setText(text);
    Label(setting::kPortStatus)->SetForeColor(colour);
}

// The banner takes the place of the port group, so exactly one of the two is set visible.
void CSettingPage::ShowPortSelection(bool show) {
    for (int id : {setting::kPortCaption, setting::kPortList, setting::kCloseButton,
                   setting::kOpenButton, setting::kPortStatus}) {
        Control(id)->setVisible(show);
    }
    Control(setting::kBridgeBanner)->setVisible(!show);
}

void CSettingPage::ShowLanOption(bool show) {
    for (int id : {setting::kLanLabel, setting::kLanToggle, setting::kLanPicture}) {
        Control(id)->setVisible(show);
    }
}

void CSettingPage::ShowPowerOption(bool show) {
    for (int id : {setting::kPowerLabel, setting::kPowerToggle, setting::kPowerPicture}) {
        Control(id)->setVisible(show);
    }
}

void CSettingPage::SetPortIndicatorPicture(int picture) {
    Button(setting::kBridgeBanner)->SetBitmapPictures(picture, CColorLabel::kPanel);
    Button(setting::kBridgeBanner)->SizeToPicture();
    Button(setting::kBridgeBanner)->SetPressedOffsetStyle(2, false);
}

void CSettingPage::ShowOptionState(ModuleOption option, bool on) {
    ShowOptionValue(option, (option == ModuleOption::kBuzzer ? !on : on) ? 1 : 0);
}

void CSettingPage::ShowOptionValue(ModuleOption option, int value) {
    OptionState& state = Option(option);
    state.reported = value;
    state.value = value;
    state.pictureState = value;
    ShowToggle(option, value);
}

}  // namespace korvel
