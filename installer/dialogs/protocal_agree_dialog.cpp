/*
 * Builds the agreement request from dialogs/protocal_agree.xml. The agreement and privacy links
 * come from the constructor, or from the configuration through the default one. InitWindow makes
 * the rich edit read-only without a caret, sends link clicks to OpenCustomLinkAt, and fills the
 * edit with markup built from both links. Agree and cancel lead into Answer through AttachAnswer.
 * Answer records the choice, reports it to the callback and closes the dialog.
 */
#include "installer/dialogs/protocal_agree_dialog.h"

#include "installer/core/app_config.h"
#include "installer/core/util.h"
#include "installer/dialogs/agreement_links.h"
#include "installer/dialogs/answer_button.h"

// The configuration stores the links as UTF-8, and they are widened here before being handed to
// the other constructor.
CProtocalAgreeDialog::CProtocalAgreeDialog()
    : CProtocalAgreeDialog(zu::util::Utf8ToWide(zu::AppConfig::instance().protocolUrl()),
                           zu::util::Utf8ToWide(zu::AppConfig::instance().privacyUrl())) {}

CProtocalAgreeDialog::CProtocalAgreeDialog(std::wstring protocolUrl, std::wstring privacyUrl)
    : m_protocolUrl(std::move(protocolUrl)), m_privacyUrl(std::move(privacyUrl)) {}

std::wstring CProtocalAgreeDialog::GetWindowClassName() const {
    return L"CProtocalAgreeDialog";
}
std::wstring CProtocalAgreeDialog::GetSkinFolder() {
    return L"dialogs";
}
std::wstring CProtocalAgreeDialog::GetSkinFile() {
    return L"protocal_agree.xml";
}

void CProtocalAgreeDialog::InitWindow() {
    m_pEditProtocal = FindControlAs<ui::RichEdit>(L"edit_protocal");
    if (m_pEditProtocal) {
        m_pEditProtocal->SetNoCaretReadonly();
        // Only the edit pointer is captured, so the link handler does not depend on this dialog
        // object.
        ui::RichEdit* edit = m_pEditProtocal;
        m_pEditProtocal->AttachCustomLinkClick(
            [edit](const ui::EventArgs& args) { return zu::installer::OpenCustomLinkAt(edit, args); });
        // The markup is set after the edit is read-only and the link handler is attached, so the
        // links work from the start.
        m_pEditProtocal->SetText(zu::installer::AgreeDialogMarkup(m_protocolUrl, m_privacyUrl));
    }
    // The buttons are looked up here and not kept; after this their only role is the answer they
    // deliver.
    zu::installer::AttachAnswer(
        FindControlAs<ui::Control>(L"btn_cancel"), [this](bool agreed) { Answer(agreed); }, false);
    zu::installer::AttachAnswer(
        FindControlAs<ui::Control>(L"btn_agree"), [this](bool agreed) { Answer(agreed); }, true);
}

void CProtocalAgreeDialog::Answer(bool agreed) {
    // m_bAgreed is set before the callback, so IsAgreed already returns the answer from inside the
    // callback.
    m_bAgreed = agreed;
    if (m_resultCallback) {
        m_resultCallback(agreed);
    }
    Close(ui::IDOK);
}

void CProtocalAgreeDialog::SetResultCallback(std::function<void(bool)> callback) {
    m_resultCallback = std::move(callback);
}
