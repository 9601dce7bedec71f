#pragma once
// Downloads the members ("merge" files) of one packed blob: requests the blob in byte ranges
// that each cover a batch of members, cuts every member's bytes out of the reply into the
// member's own file and checks the member's MD5.
#include <QCryptographicHash>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/foundation/md5_checker.h"
#include "launcher/update/tasks/i_download_task.h"
#include "launcher/update/tasks/merge_batch.h"
#include "launcher/update/transfer/data_file_writer.h"
#include "launcher/update/transfer/file_info.h"
#include "launcher/update/transfer/http_client.h"

namespace zu {

class MergeDownloadTask : public IDownloadTask {
public:
    // `transfer` sets the limits of the range requests (the product's values by default).
    // Belongs to the constructing loop thread.
    explicit MergeDownloadTask(HttpClient::Options transfer = {});
    ~MergeDownloadTask() override;

    // Adds a member of the task's blob (the first member's download URL names the blob). A
    // name that would leave the folder, a negative size or offset, or a second member with
    // the same name is logged and left out. No I/O; owning thread.
    void addFile(const FileInfo& f) override;
    // Writes the empty members, then requests the first batch. Owning thread.
    void start(const std::wstring& destDir) override;
    // Stops the task; no write or signal follows. Owning thread.
    void cancel() override;

private:
    // Requests the next batch, or finishes when none is left. Owning thread.
    void doSchedule();
    void onData(const std::vector<char>& chunk);
    void onRangeFinished();
    // Appends bytes to member `index` of the batch; returns 0 or the error code. Does I/O.
    int writeMember(size_t index, const std::vector<char>& chunk, const MergeBatch::Slice& slice);
    // Checks a complete member's MD5, given as the digest of the bytes written to its file (a
    // mismatch is only logged), and reports its bytes when it holds.
    void finishMember(const FileInfo& m, const std::string& md5);
    // Creates the files of the zero-size members; returns 0 or the error code. Does I/O.
    int writeEmptyMembers();
    void fail(int code, const std::string& text);
    void releaseClient();
    std::wstring memberPath(const FileInfo& m) const;
    // The code of a member file that could not be made: its path too long, a full disk, or else
    // a write refused.
    static int openErrorCode(const std::wstring& path, int systemError);

    bool m_cancelled = false;
    std::string m_url;
    std::wstring m_destDir;
    MergeBatch::MemberHeap m_members;
    std::vector<FileInfo> m_emptyMembers;
    std::set<std::string> m_memberNames;  // folded names, to refuse a second member of one name
    std::optional<MergeBatch> m_batch;
    // A member being written, hashed as its bytes go to disk so its check needs no second read.
    struct OpenMember {
        std::unique_ptr<DataFileWriter> writer;
        QCryptographicHash hash{QCryptographicHash::Md5};
    };
    std::map<size_t, std::unique_ptr<OpenMember>> m_writers;  // open members of the batch
    HttpClient* m_client = nullptr;
    unsigned m_clientGeneration = 0;  // tells signals of a released client from the current one's
    HttpClient::Options m_transferOptions;
};

}  // namespace zu
