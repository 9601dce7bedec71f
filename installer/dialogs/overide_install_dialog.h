#pragma once
// The question whether to install over an older installation, with an optional second line (the
// installed version) and an optional edition warning in place of the question.
#include <functional>
#include <string>

#include "installer/ui/box.h"
#include "installer/ui/button.h"
#include "installer/ui/label.h"
#include "installer/ui/window_impl_base.h"

class COverideInstallDialog : public ui::WindowImplBase {
public:
    std::wstring GetWindowClassName() const override;
    void InitWindow() override;
    std::wstring GetSkinFolder() override;
    std::wstring GetSkinFile() override;

    // Window's thread, after Create.
    void SetMessage(const std::wstring& message);
    // Sets the "align" attribute of the question ("left", "center"...).
    void SetMessageAlign(const std::wstring& align);
    // Sets the second line and shows its row when visible, hides it otherwise.
    void SetSubMessage(const std::wstring& message, bool visible);
    // Called with true for "确定", false for "取消", before the dialog closes. May be empty.
    void SetResultCallback(std::function<void(bool)> callback);

private:
    void Answer(bool ok);

    std::function<void(bool)> m_resultCallback;
    ui::Label* m_pLbMessage = nullptr;
    ui::Label* m_pLbSubMessageContent = nullptr;
    ui::Box* m_pSubMessageLayout = nullptr;
    ui::Button* m_pBtnOk = nullptr;
    ui::Button* m_pBtnCancel = nullptr;
};
