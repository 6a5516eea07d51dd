#include "updater/file_sha256.h"

#include <QFile>

#include <vector>

#ifdef HALVANE_HAVE_OPENSSL
#include "updater/sha256_digest.h"
#else
#include <QCryptographicHash>
#endif

namespace HalvaneLauncher {

namespace {

// Hands the file to `add` a block at a time; false on a read error or when `add` fails.
template <typename Add> bool ReadInBlocks(QFile& file, Add add)
{
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!add(block.data(), got))
            return false;
    }
}

} // namespace

QString FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
#ifdef HALVANE_HAVE_OPENSSL
    // OpenSSL's SHA-256 uses the processor's SHA instructions; Qt's own does not.
    update::Sha256Digest digest;
    if (!ReadInBlocks(
            file, [&](const char* data, qint64 size) { return digest.Add(data, static_cast<size_t>(size)); }))
        return {};
    return QString::fromStdString(digest.Hex());
#else
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!ReadInBlocks(file, [&](const char* data, qint64 size) {
            hash.addData(QByteArrayView(data, size));
            return true;
        }))
        return {};
    return QString::fromLatin1(hash.result().toHex());
#endif
}

} // namespace HalvaneLauncher
