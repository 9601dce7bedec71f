#include "crashreport/envelope_uploader.h"

#include <curl/curl.h>

namespace zu::crashreport {
namespace {

int onProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

EnvelopeUploader::EnvelopeUploader(Dsn dsn, UploadTimeouts timeouts)
    : m_dsn(std::move(dsn)), m_timeouts(timeouts) {}

UploadResult EnvelopeUploader::upload(const std::string& envelope, const std::atomic<bool>& cancel,
                                      long* httpStatus) const {
    if (httpStatus)
        *httpStatus = 0;
    CURL* curl = curl_easy_init();
    if (!curl)
        return UploadResult::Failed;

    const std::string url = m_dsn.envelopeUrl();
    const std::string auth =
        "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=zu-crashreport/1.0, sentry_key=" +
        m_dsn.publicKey;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeouts.total.count()));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (httpStatus)
        *httpStatus = status;
    if (code != CURLE_OK)
        return UploadResult::Failed;
    if (status >= 200 && status < 300)
        return UploadResult::Sent;
    if (status >= 400 && status < 500 && status != 429)
        return UploadResult::Rejected;
    return UploadResult::Failed;
}

}  // namespace zu::crashreport
