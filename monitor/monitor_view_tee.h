#pragma once

#include "monitor/monitor_view.h"

namespace korvel {

// The pages as the monitor drives them, shown by the front and told to a second party (the
// system bus service, for the viewers that draw them) once there is one.
class MonitorViewTee final : public MonitorView {
public:
    explicit MonitorViewTee(MonitorView& front) : m_front(front) {}

    // Before the monitor starts.
    void SetSecond(MonitorView* second) { m_second = second; }

    void SelectPortItem(int index) override {
        m_front.SelectPortItem(index);
        Tell([&](MonitorView& v) { v.SelectPortItem(index); });
    }
    void SetPortStatus(const std::string& text, Rgb colour) override {
        m_front.SetPortStatus(text, colour);
        Tell([&](MonitorView& v) { v.SetPortStatus(text, colour); });
    }
    void ApplyLayout(const SheetLayout& layout) override {
        m_front.ApplyLayout(layout);
        Tell([&](MonitorView& v) { v.ApplyLayout(layout); });
    }
    void ShowPortSelection(bool show) override {
        m_front.ShowPortSelection(show);
        Tell([&](MonitorView& v) { v.ShowPortSelection(show); });
    }
    void SetPortIndicatorPicture(int picture) override {
        m_front.SetPortIndicatorPicture(picture);
        Tell([&](MonitorView& v) { v.SetPortIndicatorPicture(picture); });
    }
    void ApplyDisplay(const DisplayModel& model) override {
        m_front.ApplyDisplay(model);
        Tell([&](MonitorView& v) { v.ApplyDisplay(model); });
    }
    void ShowNotice(const std::string& text, Notice kind) override {
        m_front.ShowNotice(text, kind);
        Tell([&](MonitorView& v) { v.ShowNotice(text, kind); });
    }

private:
    template <typename Call>
    void Tell(Call call) {
        if (m_second != nullptr) {
            call(*m_second);
        }
    }

    MonitorView& m_front;
    MonitorView* m_second = nullptr;
};

}  // namespace korvel
