/*
 * Lets tests run the plug-in's Qt-based windows without a display. It sets up one GUI application
 * and the shipped skin and fonts from the build, and provides a driver that sends mouse events
 * straight to a window's surface widget and pumps the event loop, dispatching deferred deletions
 * so closed windows go away. Other helpers turn a rich edit's formats and links into strings,
 * build zip archives in memory and capture spdlog output. EnsureApplication must run before any
 * window is made; LoadShippedSkin calls it itself.
 */
#include "installer/testing/ui_test_driver.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <zip.h>

#include <mutex>
#include <sstream>

#include "installer/ui/global_manager.h"

namespace zu::installer::testing {

void EnsureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    // offscreen draws without a display; a platform already set in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // These are static because QApplication keeps referring to argc and argv while it lives.
    static int argc = 1;
    static char name[] = "installer_ui_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so an unreadable file gives an empty
    // vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool LoadShippedSkin() {
    EnsureApplication();
    // Each later step puts ok on the right of &&, so every step runs even after an earlier one
    // failed, and the result is false if any did.
    bool ok = ui::GlobalManager::OpenZipFromMemory(ReadFileBytes(ZU_INSTALLER_SKIN_ZIP), "");
    ok = ui::GlobalManager::LoadFontFromMemory(ReadFileBytes(ZU_INSTALLER_FONT_SERIF), L"103") && ok;
    ok = ui::GlobalManager::LoadFontFromMemory(ReadFileBytes(ZU_INSTALLER_FONT_SANS), L"105") && ok;
    ok = ui::GlobalManager::Startup(L"", false, L"themes\\default", L"lang\\zh_CN") && ok;
    return ok;
}

std::string Narrow(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

// Each character gets one key: its colour as six hex digits, plus "_u" when underlined. Neighbours
// with equal keys share a run, so "ab" in black followed by an underlined red "c" gives
// "ab:000000" and "c:FF0000_u".
std::vector<std::string> FormatRuns(const ui::RichEdit& edit) {
    const std::wstring shown = edit.GetShownText();
    std::vector<std::string> runs;
    std::string last;
    std::wstring text;
    auto flush = [&] {
        // The first flush, before any text, adds nothing, so no run with an empty key appears.
        if (!text.empty()) {
            runs.push_back(Narrow(text) + ":" + last);
        }
        text.clear();
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        const ui::CharFormat f = edit.GetTextServices()->GetCharFormatAt(int(i));
        char key[16];
        std::snprintf(key, sizeof key, "%02X%02X%02X%s", f.crTextColor.red(), f.crTextColor.green(),
                      f.crTextColor.blue(), (f.dwEffects & ui::CFE_UNDERLINE) ? "_u" : "");
        if (key != last) {
            flush();
            last = key;
        }
        text.push_back(shown[i]);
    }
    flush();
    return runs;
}

std::vector<std::string> LinkList(const ui::RichEdit& edit) {
    std::vector<std::string> links;
    for (const auto& link : edit.GetCustomLinks()) {
        links.push_back(Narrow(link.text) + "->" + Narrow(link.url) + "@" + std::to_string(link.cpMin) + "," +
                        std::to_string(link.cpMax));
    }
    return links;
}

// zip_close writes the archive into a growable memory source, which is then read back: the size
// comes from seeking to the end, then the bytes are read from the start.
std::vector<std::uint8_t> BuildZip(const std::vector<std::pair<std::string, std::string>>& files) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // An extra reference keeps the buffer alive through zip_close, which would otherwise free its
    // source; zip_source_free drops that reference at the end.
    zip_source_keep(buffer);
    for (const auto& [path, content] : files) {
        // The extra byte keeps the allocation non-zero for empty content; the final 1 below hands
        // the copy to libzip to free.
        auto* copy = static_cast<char*>(malloc(content.size() + 1));
        memcpy(copy, content.data(), content.size());
        zip_source_t* entry = zip_source_buffer(archive, copy, content.size(), 1);
        zip_file_add(archive, path.c_str(), entry, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    std::vector<std::uint8_t> out;
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    out.resize(static_cast<size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// The sink writes into stream; savedLevel is restored when the capture ends.
struct LogCapture::Impl {
    std::ostringstream stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
    spdlog::level::level_enum savedLevel;
};

LogCapture::LogCapture() : m_impl(std::make_unique<Impl>()) {
    m_impl->sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_impl->stream);
    // The pattern records level, function name and message, so tests can look for the function
    // that logged.
    m_impl->sink->set_pattern("%l [%!] %v");
    auto logger = spdlog::default_logger();
    m_impl->savedLevel = logger->level();
    logger->sinks().push_back(m_impl->sink);
    logger->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    auto logger = spdlog::default_logger();
    auto& sinks = logger->sinks();
    // Removes only this capture's sink. It runs in the destructor body, before Impl and its stream
    // are destroyed, so the logger never writes to a dead stream.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_impl->sink), sinks.end());
    logger->set_level(m_impl->savedLevel);
}

std::string LogCapture::Text() const {
    spdlog::default_logger()->flush();
    return m_impl->stream.str();
}

SkinWindow* OpenSkinWindow(const std::wstring& className, const std::wstring& skinFile, ui::HWND owner,
                           std::function<void(SkinWindow*)> init, int* finalMessages) {
    auto* window = new SkinWindow(className, skinFile, std::move(init), finalMessages);
    // A window with an owner is created as a captioned pop-up; one without gets the other style
    // value.
    window->Create(owner, L"", owner ? ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU : 0x00CE0000u, 0, true);
    window->CenterWindow();
    window->ShowWindow(true, true);
    return window;
}

void CloseAllWindows() {
    for (ui::Window* window : ui::Window::GetAllWindows()) {
        window->Close();
    }
    // Closing is not immediate, so the loop runs until the window list is empty.
    if (!UiTestDriver::WaitUntil([] { return ui::Window::GetAllWindows().empty(); })) {
        ADD_FAILURE() << "windows still open after closing them all";
    }
    UiTestDriver::ProcessEvents();
}

ui::Window* UiTestDriver::FindWindowByClassName(const std::wstring& className) {
    for (ui::Window* window : ui::Window::GetAllWindows()) {
        if (window->GetWindowClassName() == className) {
            return window;
        }
    }
    return nullptr;
}

namespace {

void SendMouse(QWidget* surface, QEvent::Type type, ui::UiPoint point, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    // Coordinates are local to the surface; the global position is derived for handlers that read
    // it.
    const QPointF local(point.x, point.y);
    QMouseEvent event(type, local, surface->mapToGlobal(local.toPoint()), button, buttons, Qt::NoModifier);
    // sendEvent delivers at once, so the event is handled before this returns.
    QCoreApplication::sendEvent(surface, &event);
}

}  // namespace

void UiTestDriver::MoveTo(ui::Window* window, ui::UiPoint point) {
    if (QWidget* surface = window ? window->GetSurface() : nullptr) {
        SendMouse(surface, QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
    }
}

void UiTestDriver::ClickAt(ui::Window* window, ui::UiPoint point) {
    QWidget* surface = window ? window->GetSurface() : nullptr;
    if (!surface) {
        return;
    }
    // The move comes first so hover state is set as a real pointer would set it. The press holds
    // the left button and the release holds none.
    SendMouse(surface, QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
    SendMouse(surface, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    // The press may have destroyed nothing (closes are deferred), so the surface is still there.
    SendMouse(surface, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
}

bool UiTestDriver::ClickControl(ui::Window* window, const std::wstring& controlName) {
    ui::Control* control = window ? window->FindControl(controlName) : nullptr;
    if (!control) {
        return false;
    }
    const ui::UiRect& rc = control->GetPos();
    // The centre uses integer division: a rect from (10,20) to (110,60) is clicked at (60,40).
    ClickAt(window, ui::UiPoint{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    return true;
}

bool UiTestDriver::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any pumping, so one that already holds returns true at once;
    // each round runs events for up to 20 ms.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Deferred deletions are sent explicitly so objects scheduled for deletion are gone before
        // the condition is tested again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void UiTestDriver::ProcessEvents() {
    // Three passes also run events posted while earlier ones were being handled.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QImage UiTestDriver::Grab(ui::Window* window) {
    QWidget* surface = window ? window->GetSurface() : nullptr;
    if (!surface) {
        return QImage();
    }
    QImage image = surface->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    // Each visible window owned by this one is grabbed the same way, so its own pop-ups come
    // along. It is painted at the difference between the two surfaces' positions.
    for (ui::Window* other : ui::Window::GetAllWindows()) {
        if (other->GetOwnerHWND() != window->GetHWND() || !other->GetSurface() ||
            !other->GetSurface()->isVisible()) {
            continue;
        }
        const QPoint at = other->GetSurface()->pos() - surface->pos();
        painter.drawImage(at, Grab(other));
    }
    return image;
}

std::string UiTestDriver::SaveScreenshot(const QImage& image, const std::string& name) {
    const QString folder = QStringLiteral(ZU_BINARY_DIR "/e2e-screenshots/installer");
    // The folder is made first because QImage::save does not create it.
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    if (image.isNull() || !image.save(path)) {
        return "";
    }
    return path.toStdString();
}

}  // namespace zu::installer::testing
