/*
 * Builds the dialog that asks whether to install over an existing installation, from
 * dialogs/overide_install.xml. InitWindow finds the question label, the second-line label, that
 * line's row and the two buttons, and connects OK (true) and cancel (false) to Answer through
 * AttachAnswer. Answer gives the choice to the result callback and then closes with IDOK either
 * way. The setters write only into controls already found, so they do nothing before InitWindow.
 */
#include "installer/dialogs/overide_install_dialog.h"
#include "installer/dialogs/answer_button.h"

std::wstring COverideInstallDialog::GetWindowClassName() const {
    return L"COverideInstallDialog";
}
std::wstring COverideInstallDialog::GetSkinFolder() {
    return L"dialogs";
}
std::wstring COverideInstallDialog::GetSkinFile() {
    return L"overide_install.xml";
}

void COverideInstallDialog::InitWindow() {
    m_pLbMessage = FindControlAs<ui::Label>(L"lb_message");
    m_pLbSubMessageContent = FindControlAs<ui::Label>(L"lb_sub_message_content");
    m_pSubMessageLayout = FindControlAs<ui::Box>(L"sub_message_layout");
    m_pBtnOk = FindControlAs<ui::Button>(L"btn_ok");
    m_pBtnCancel = FindControlAs<ui::Button>(L"btn_cancel");
    zu::installer::AttachAnswer(
        m_pBtnOk, [this](bool ok) { Answer(ok); }, true);
    zu::installer::AttachAnswer(
        m_pBtnCancel, [this](bool ok) { Answer(ok); }, false);
}

// The callback runs before Close, so it may still read the dialog or open the next window while
// this one is up.
void COverideInstallDialog::Answer(bool ok) {
    if (m_resultCallback) {
        m_resultCallback(ok);
    }
    Close(ui::IDOK);
}

void COverideInstallDialog::SetMessage(const std::wstring& message) {
    if (m_pLbMessage) {
        m_pLbMessage->SetText(message);
    }
}

// The string goes into the skin attribute unchecked, so its meaning depends on what the label
// accepts for "align".
void COverideInstallDialog::SetMessageAlign(const std::wstring& align) {
    if (m_pLbMessage) {
        m_pLbMessage->SetAttribute(L"align", align);
    }
}

// The text is set even when visible is false, so showing the row later without passing new text
// brings back the last message.
void COverideInstallDialog::SetSubMessage(const std::wstring& message, bool visible) {
    if (m_pLbSubMessageContent) {
        m_pLbSubMessageContent->SetText(message);
    }
    if (m_pSubMessageLayout) {
        m_pSubMessageLayout->SetFadeVisible(visible);
    }
}

void COverideInstallDialog::SetResultCallback(std::function<void(bool)> callback) {
    m_resultCallback = std::move(callback);
}
