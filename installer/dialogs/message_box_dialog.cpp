/*
 * Builds a message box from dialogs/message_box.xml, whose OK and cancel buttons both lead into
 * Answer through AttachAnswer (OK with true, cancel with false). InitWindow looks up the title,
 * message and button controls. The setters only write into controls already found, so before
 * InitWindow they do nothing. Answer passes the choice to the stored callback, if there is one,
 * and then closes the window.
 */
#include "installer/dialogs/message_box_dialog.h"
#include "installer/dialogs/answer_button.h"

CMessageBoxDialog::CMessageBoxDialog() = default;

std::wstring CMessageBoxDialog::GetWindowClassName() const {
    return L"CMessageBoxDialog";
}
std::wstring CMessageBoxDialog::GetSkinFolder() {
    return L"dialogs";
}
std::wstring CMessageBoxDialog::GetSkinFile() {
    return L"message_box.xml";
}

// The setters check each pointer for null, so a skin without one of these names still works; that
// control's setter then does nothing.
void CMessageBoxDialog::InitWindow() {
    m_pLbTitle = FindControlAs<ui::Label>(L"lb_title");
    m_pLbMessageContent = FindControlAs<ui::Label>(L"lb_message_content");
    m_pBtnOk = FindControlAs<ui::Button>(L"btn_ok");
    m_pBtnCancel = FindControlAs<ui::Button>(L"btn_cancel");
    zu::installer::AttachAnswer(
        m_pBtnOk, [this](bool ok) { Answer(ok); }, true);
    zu::installer::AttachAnswer(
        m_pBtnCancel, [this](bool ok) { Answer(ok); }, false);
}

void CMessageBoxDialog::Answer(bool ok) {
    // The callback may open the next window or close the owner; this box closes after it.
    if (m_resultCallback) {
        m_resultCallback(ok);
    }
    // Both answers close with IDOK, so the close code cannot tell OK from cancel; callers learn
    // the choice only through the result callback.
    Close(ui::IDOK);
}

void CMessageBoxDialog::SetButtonMode(int mode) {
    m_buttonMode = mode;
    if (m_pBtnCancel) {
        // Only mode 1 shows cancel; 0 or 2, for example, hide it. m_buttonMode only records the
        // mode, and nothing here reads it back.
        m_pBtnCancel->SetFadeVisible(mode == 1);
    }
}

void CMessageBoxDialog::SetTitle(const std::wstring& title) {
    if (m_pLbTitle) {
        m_pLbTitle->SetText(title);
    }
}

void CMessageBoxDialog::SetMessage(const std::wstring& message) {
    if (m_pLbMessageContent) {
        m_pLbMessageContent->SetText(message);
    }
}

void CMessageBoxDialog::SetOkText(const std::wstring& text) {
    if (m_pBtnOk) {
        m_pBtnOk->SetText(text);
    }
}

void CMessageBoxDialog::SetResultCallback(std::function<void(bool)> callback) {
    m_resultCallback = std::move(callback);
}
