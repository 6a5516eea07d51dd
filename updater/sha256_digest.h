#pragma once
// SHA-256 through OpenSSL, fed in pieces, for the update dialog's check of a download and the
// update step's check of the same file (OpenSSL uses the processor's SHA instructions).
#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace HalvaneLauncher::update {

class Sha256Digest
{
public:
    Sha256Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
    }

    // False once any piece failed; the digest is then empty.
    bool Add(const void* data, std::size_t size)
    {
        ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
        return ok_;
    }

    // Lower-case hexadecimal of everything added; empty after a failure. Call it once.
    std::string Hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            return {};
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            hex += kDigits[digest[i] >> 4];
            hex += kDigits[digest[i] & 0xF];
        }
        return hex;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
    bool ok_ = false;
};

inline std::string Sha256Hex(const void* data, std::size_t size)
{
    Sha256Digest digest;
    digest.Add(data, size);
    return digest.Hex();
}

} // namespace HalvaneLauncher::update
