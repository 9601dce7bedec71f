#pragma once
// The request to accept the licence agreement and the privacy policy before installing, with
// both documents as links.
#include <functional>
#include <string>

#include "installer/ui/rich_edit.h"
#include "installer/ui/window_impl_base.h"

class CProtocalAgreeDialog : public ui::WindowImplBase {
public:
    // The request shows the configuration's two links (protocolUrl, privacyUrl).
    CProtocalAgreeDialog();
    // The same with the given links.
    CProtocalAgreeDialog(std::wstring protocolUrl, std::wstring privacyUrl);

    std::wstring GetWindowClassName() const override;
    void InitWindow() override;
    std::wstring GetSkinFolder() override;
    std::wstring GetSkinFile() override;

    // Called with true for "同意并继续", false for "取 消", before the dialog closes. May be empty.
    void SetResultCallback(std::function<void(bool)> callback);
    bool IsAgreed() const { return m_bAgreed; }

private:
    void Answer(bool agreed);

    ui::RichEdit* m_pEditProtocal = nullptr;
    bool m_bAgreed = false;
    std::function<void(bool)> m_resultCallback;
    std::wstring m_protocolUrl;
    std::wstring m_privacyUrl;
};
