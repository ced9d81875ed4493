/*
 * Checks a signature through OpenSSL's EVP interface: the raw key bytes become a key object, a new
 * context is bound to it, and a single call gives the verdict. A failure at any step returns
 * false, so callers cannot tell it from a wrong signature.
 */
#include "Platform/Ed25519.h"

#include <openssl/evp.h>

#include "Platform/OpenSSLPointer.h"

namespace vistagon::crypto {

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // Settled before OpenSSL sees the bytes: a 63-byte signature ends here.
    if (publicKey.size() != ed25519PublicKeySize || signature.size() != ed25519SignatureSize)
        return false;
    const OpenSSLPointer<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
    if (!key)
        return false;
    const OpenSSLPointer<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is one-shot: the whole message in one call, no digest of it first.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size())
           == 1;
}

}  // namespace vistagon::crypto
