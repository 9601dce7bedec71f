/*
 * Maps a failed write's errno to an engine code, where only ENOSPC and EDQUOT become the space
 * error, and maps each engine code to one fixed user message. Codes without their own message get
 * the network one.
 */
#include "launcher/update/transfer/engine_error.h"

#include <QObject>

#include <cerrno>

namespace zu {

int writeFailureCode(int systemError, int otherwise) {
    // EIO with the default otherwise gives -12.
    return systemError == ENOSPC || systemError == EDQUOT ? kEngineNoSpace : otherwise;
}

QString engineErrorMessage(int code) {
    switch (code) {
        case kEnginePathTooLong:
            return QStringLiteral("文件路径过长，建议您将游戏安装在较浅目录下(例如 D:/Games)");
        case kEngineWriteFailed:
            return QStringLiteral("文件写入发生错误，请重试。");
        case kEngineNoSpace:
            return QStringLiteral("磁盘空间不足。");
        case kEngineCannotWrite:
            return QStringLiteral("文件写入失败，请检查磁盘权限。");
        case kEngineInstallFailed:
            return QObject::tr("游戏资源解压失败，可能资源已损坏，请重新下载。");
        default:
            return QStringLiteral("网络错误，请重试。");
    }
}

}  // namespace zu
