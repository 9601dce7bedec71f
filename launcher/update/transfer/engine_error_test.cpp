/*
 * Checks both engine_error functions against tables. Codes without a message of their own (0, 404,
 * -6) must fall back to the network message, and only ENOSPC and EDQUOT may map to the space
 * error.
 */
#include "launcher/update/transfer/engine_error.h"

#include <QString>

#include <cerrno>

#include <gtest/gtest.h>

namespace zu {
namespace {

TEST(EngineError, MessageDependsOnTheCodeAlone) {
    const std::pair<int, const char*> cases[] = {
        {-13, "文件路径过长，建议您将游戏安装在较浅目录下(例如 D:/Games)"},
        {-12, "文件写入发生错误，请重试。"},
        {-11, "磁盘空间不足。"},
        {-10, "文件写入失败，请检查磁盘权限。"},
        {-5, "游戏资源解压失败，可能资源已损坏，请重新下载。"},
        {-1, "网络错误，请重试。"},
        {0, "网络错误，请重试。"},
        {404, "网络错误，请重试。"},
        {-6, "网络错误，请重试。"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(engineErrorMessage(code), QString::fromUtf8(text)) << code;
}

TEST(EngineError, WriteFailureIsTheSpaceErrorOnlyForAFullDiskOrQuota) {
    // EFBIG and 0 show that neither a file-size error nor a missing errno counts as lack of space.
    const std::pair<int, int> cases[] = {
        {ENOSPC, kEngineNoSpace},  {EDQUOT, kEngineNoSpace}, {EFBIG, kEngineWriteFailed},
        {EIO, kEngineWriteFailed}, {0, kEngineWriteFailed},
    };
    for (const auto& [systemError, code] : cases)
        EXPECT_EQ(writeFailureCode(systemError), code) << systemError;
}

}  // namespace
}  // namespace zu
