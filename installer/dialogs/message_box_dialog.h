#pragma once
// The plug-in's message box: a title, a message and OK (and optionally cancel) over its owner.
// It reports the answer once through its result callback, then closes itself.
#include <functional>
#include <string>

#include "installer/ui/button.h"
#include "installer/ui/label.h"
#include "installer/ui/window_impl_base.h"

class CMessageBoxDialog : public ui::WindowImplBase {
public:
    CMessageBoxDialog();

    std::wstring GetWindowClassName() const override;
    void InitWindow() override;
    std::wstring GetSkinFolder() override;
    std::wstring GetSkinFile() override;

    // 1: OK and cancel; anything else: OK only (hides "btn_cancel"). After Create; window's thread.
    void SetButtonMode(int mode);
    void SetTitle(const std::wstring& title);
    void SetMessage(const std::wstring& message);
    void SetOkText(const std::wstring& text);
    // Called with true for OK, false for cancel, before the box closes. May be empty.
    void SetResultCallback(std::function<void(bool)> callback);

private:
    void Answer(bool ok);

    int m_buttonMode = 1;
    std::function<void(bool)> m_resultCallback;
    ui::Label* m_pLbTitle = nullptr;
    ui::Label* m_pLbMessageContent = nullptr;
    ui::Button* m_pBtnOk = nullptr;
    ui::Button* m_pBtnCancel = nullptr;
};
