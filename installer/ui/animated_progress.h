#pragma once
// A progress bar with a stretched highlight over its filled part and an animated cursor riding on
// the highlight's end; the cursor's frames are images named by a pattern with "{index}".
#include <optional>

#include "installer/ui/progress.h"

namespace ui {

class AnimatedProgress : public Progress {
public:
    std::wstring GetType() const override { return L"AnimatedProgress"; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void SetVisible(bool visible) override;
    void SetInternVisible(bool visible) override;
    void Init() override;
    void PaintStatusImage(QPainter& painter) override;

    // Where the highlight and the cursor go, relative to the control, at the current value and
    // frame; nothing when that part is not drawn. No I/O; window's thread.
    struct Geometry {
        std::optional<UiRect> highlight;
        std::optional<UiRect> cursor;
        std::wstring cursorImage;  // the pattern with the frame number in place
    };
    Geometry ComputeGeometry() const;

    int GetCurrentFrame() const { return m_currentFrame; }
    bool IsAnimating() const { return m_running; }
    // One animation tick (the timer's work). Window's thread.
    void AdvanceFrame();

private:
    int HighlightWidth() const;
    void StartAnimation();

    std::wstring m_highlightImage;
    int m_highlightMinWidth = 80;
    int m_highlightMaxWidth = 0;
    std::wstring m_cursorPattern;
    int m_frameCount = 30;
    int m_cursorWidth = 124;
    int m_cursorHeight = 48;
    int m_cursorOffsetX = -92;
    int m_cursorOffsetY = -1;
    int m_fps = 30;
    int m_startIndex = 60;
    int m_indexStep = 2;
    int m_currentFrame = 0;
    bool m_running = false;
    int m_timerGeneration = 0;
};

}  // namespace ui
