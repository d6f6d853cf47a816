/*
 * Writes view calls as lines of text. Most go through Print, which holds the lock for a whole line
 * and flushes it; message boxes and notes write to the error stream themselves under the same
 * mutex. The last port status and tray tooltip are remembered so that a repeat prints nothing, and
 * the two journal flags decide which lines are dropped or given a priority prefix.
 */
#include "app/text_views.h"

#include "monitor/display_texts.h"

namespace korvel {
namespace {

// "   2026/12/16   -  10:13:02\n   DC Input On" -> "2026/12/16 10:13:02  DC Input On"
std::string LogLine(const std::string& line) {
    std::string text = line;
    const auto newline = text.find('\n');
    // Without a newline, substr takes the whole line as the stamp and the event stays empty.
    std::string stamp = text.substr(0, newline);
    std::string event = newline == std::string::npos ? "" : text.substr(newline + 1);
    auto trim = [](std::string s) {
        const auto first = s.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    stamp = trim(stamp);
    // The 6 below is the length of this separator: three spaces, a dash and two spaces. Change
    // them together.
    if (const auto dash = stamp.find("   -  "); dash != std::string::npos) {
        stamp.replace(dash, 6, " ");
    }
    return stamp + "  " + DisplayTexts::OneLine(trim(event));
}

}  // namespace

TextViews::TextViews(std::FILE* out, std::FILE* err, std::string program, JournalStreams journal)
    : m_out(out), m_err(err), m_program(std::move(program)), m_journal(journal) {}

void TextViews::Print(const std::string& text, int priority) {
    std::lock_guard lock(m_mutex);
    if (m_journal.out) {
        std::fprintf(m_out, "<%d>", priority);
    }
    std::fputs(text.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void TextViews::SelectPortItem(int) {}

void TextViews::SetPortStatus(const std::string& text, Rgb) {
    {
        // The inner block releases the mutex before Print locks it again; std::mutex is not
        // recursive. The colour is not compared, so the same text in a new colour prints nothing.
        std::lock_guard lock(m_mutex);
        if (text == m_lastPortStatus) {
            return;
        }
        m_lastPortStatus = text;
    }
    Print("port: " + DisplayTexts::OneLine(text));
}

void TextViews::ApplyLayout(const SheetLayout& layout) {
    std::string pages;
    for (const auto& page : layout.pages) {
        pages += (pages.empty() ? "" : ", ") + page;
    }
    // Holds "0x", up to five digits and the terminator. A mask of 5 prints as 0x05.
    char mask[8];
    std::snprintf(mask, sizeof mask, "0x%02X", layout.tabMask);
    Print("module: type " + std::to_string(layout.moduleType) + ", pages " + pages + " (tab mask " +
          mask + ")");
}

void TextViews::ShowPortSelection(bool show) {
    // The selection is hidden when the bridge is found, so false is the case that prints.
    if (!show) {
        Print("port: USB-to-UART bridge of the module found");
    }
}

void TextViews::SetPortIndicatorPicture(int) {}

void TextViews::ApplyDisplay(const DisplayModel&) {}

void TextViews::ShowNotice(const std::string& text, Notice kind) {
    const bool warning = IsWarning(kind);
    Print(std::string(warning ? "warning: " : "notice: ") + text,
          warning ? Journal::kWarning : Journal::kNotice);
}

void TextViews::SetTrayIcon(int icon, const std::string& tooltip) {
    if (m_journal.out) {
        return;
    }
    {
        // The charging animation changes the picture every 300 ms; only a new state counts.
        std::lock_guard lock(m_mutex);
        // The remembered tooltip starts out empty, so a first call with an empty one is silent
        // too.
        if (tooltip == m_lastTooltip) {
            return;
        }
        m_lastTooltip = tooltip;
    }
    Print("tray: icon " + std::to_string(icon) + ": " + DisplayTexts::OneLine(tooltip));
}

void TextViews::ShowBalloon(const std::string& title, const std::string& text, int iconKind, int) {
    if (m_journal.out) {
        return;
    }
    Print(std::string(iconKind == TrayView::kWarning ? "warning" : "notice") + ": " + title + ": " +
          DisplayTexts::OneLine(text));
}

void TextViews::HideBalloon() {}

void TextViews::PopUp() {
    if (!m_journal.out) {
        Print("sheet: pops up (a pack is low or hot)");
    }
}

void TextViews::AddLine(const std::string& line, int mark) {
    if (m_journal.out) {
        return;
    }
    Print(std::string(mark == CSysLog::kWarning ? "log warning: " : "log notice: ") +
          LogLine(line));
}

void TextViews::SelectLastLine() {}

void TextViews::MessageBox(const std::string& text, const std::string& caption) {
    if (m_journal.err) {
        return;
    }
    std::lock_guard lock(m_mutex);
    std::fprintf(m_err, "%s: %s: %s\n", m_program.c_str(), caption.c_str(), text.c_str());
    std::fflush(m_err);
}

void TextViews::Note(const std::string& text) {
    std::lock_guard lock(m_mutex);
    // The prefix, syslog's warning level, follows the error stream's own flag, as only one of the
    // two streams may be the journal.
    std::fprintf(m_err, "%s%s: %s\n", m_journal.err ? "<4>" : "", m_program.c_str(), text.c_str());
    std::fflush(m_err);
}

}  // namespace korvel
