#pragma once

#include <memory>

namespace vistagon {

/// Frees an OpenSSL object with the library's own function for it (`EVP_PKEY_free`, `X509_free`…).
template <typename T, void (*Free)(T*)>
struct OpenSSLDeleter {
    void operator()(T* object) const { Free(object); }
};

/// The owner of one OpenSSL object: `OpenSSLPointer<X509, X509_free>`.
template <typename T, void (*Free)(T*)>
using OpenSSLPointer = std::unique_ptr<T, OpenSSLDeleter<T, Free>>;

}  // namespace vistagon
