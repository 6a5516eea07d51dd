#include "updater/file_sha256.h"

#include <QFile>

#include <vector>

#ifdef HALVANE_HAVE_OPENSSL
#include <memory>
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

namespace HalvaneLauncher {

QString FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<char> block(1 << 20);
#ifdef HALVANE_HAVE_OPENSSL
    // OpenSSL's SHA-256 uses the processor's SHA instructions; Qt's own does not.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    for (;;) {
        const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
#else
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.data(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
#endif
}

} // namespace HalvaneLauncher
