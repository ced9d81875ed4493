/*
 * Gives the server a lasting TLS identity: it reads the stored one or, when there is none or it is
 * damaged, creates, saves and returns a new one. Both ways end in fromStored, which parses the PEM
 * texts, checks that key and certificate belong together and derives the pin from the public key.
 * OpenSSL objects live in owning pointers, so a throw at any step releases them. No state is
 * shared between calls; what lasts is the JSON file in the folder.
 */
#include "VistagonServer/Remote/RemoteIdentity.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "Platform/AtomicFile.h"
#include "Platform/Crypto.h"
#include "Platform/JsonCoding.h"
#include "Platform/JsonStoreFile.h"
#include "Platform/OpenSSLPointer.h"
#include "Platform/UUID.h"
#include "RemoteProtocol/RemoteError.h"
#include "VistagonServer/Remote/RemoteFiles.h"

namespace vistagon::remote {

namespace {

using Key = OpenSSLPointer<EVP_PKEY, EVP_PKEY_free>;
using Certificate = OpenSSLPointer<X509, X509_free>;
using Bio = OpenSSLPointer<BIO, BIO_free_all>;
using BigNumber = OpenSSLPointer<BIGNUM, BN_free>;
using Constraints = OpenSSLPointer<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;

constexpr std::string_view identityFileName = "identity.json";
// The certificate is valid from a day before its creation (clocks of phones drift) for twenty years.
constexpr long validBefore = 86'400;
// In seconds, 20 × 365 × 86,400. Leap days are not counted, so the end falls a few days before the
// twentieth anniversary.
constexpr long validAfter = 630'720'000;

[[noreturn]] void fail(std::string message) { throw RemoteError(RemoteError::Reason::failed, std::move(message)); }

[[noreturn]] void failToCreate() { fail("Vistagon could not create the remote's certificate."); }

// Runs an OpenSSL PEM writer against a memory BIO and returns what it wrote. The writer must
// return 1 for success; anything else throws.
std::string pemOf(const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        failToCreate();
    char* data = nullptr;
    const auto length = BIO_get_mem_data(bio.get(), &data);
    // Copied, because data points into the BIO's own buffer, which is freed when bio goes out of
    // scope.
    return std::string(data, static_cast<std::size_t>(length));
}

// The BIO reads the string's memory without copying it, so the text must stay alive and unchanged
// while the BIO is in use.
Bio readOnlyBio(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// OpenSSL reports this curve as "prime256v1" even though generate asks for it as "P-256"; a
// comparison with the latter would refuse every key.
bool isP256(EVP_PKEY* key) {
    char group[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") == 1
           && EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1
           && std::string_view(group, length) == "prime256v1";
}

std::string subjectPublicKeyInfo(EVP_PKEY* key) {
    // A null pointer makes i2d_PUBKEY allocate the buffer itself, which is why it is copied and
    // then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        fail("The remote certificate does not match its key.");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string encodeStored(const RemoteIdentity::Stored& stored) {
    JsonCoding::Json json = JsonCoding::Json::object();
    json["serverID"] = stored.serverID;
    json["certificate"] = stored.certificate;
    json["privateKey"] = stored.privateKey;
    return JsonCoding::encode(json);
}

// A throw from any step here counts as damage in load, which then sets the file aside.
RemoteIdentity::Stored decodeStored(std::string_view bytes) {
    const auto json = JsonCoding::decode(bytes);
    JsonCoding::requireObject(json);
    return {JsonCoding::requireString(json, "serverID"), JsonCoding::requireString(json, "certificate"),
            JsonCoding::requireString(json, "privateKey")};
}

}  // namespace

RemoteIdentity RemoteIdentity::fromStored(const Stored& stored) {
    auto keyBio = readOnlyBio(stored.privateKey);
    Key key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !isP256(key.get()))
        fail("The remote's private key could not be read.");
    auto certificateBio = readOnlyBio(stored.certificate);
    Certificate certificate(certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                                           : nullptr);
    if (!certificate)
        fail("The remote's certificate could not be read.");
    // Borrowed: the certificate still owns this key, so it must not be put into a Key, which would
    // free it a second time.
    EVP_PKEY* certificateKey = X509_get0_pubkey(certificate.get());
    if (certificateKey == nullptr || EVP_PKEY_eq(certificateKey, key.get()) != 1)
        fail("The remote certificate does not match its key.");
    // The pin covers the public key and not the certificate, so another certificate for the same
    // key would have the same pin.
    return RemoteIdentity{stored.serverID, stored.certificate, stored.privateKey,
                          crypto::sha256Hex(subjectPublicKeyInfo(key.get()))};
}

RemoteIdentity RemoteIdentity::generate(const Clock& clock) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate)
        failToCreate();
    X509* x509 = certificate.get();
    // RFC 5280: a serial of at most 20 octets. With the top bit clear, 20 random bytes stay 20 octets in DER.
    auto serialBytes = crypto::randomBytes(20);
    // A first byte of 0xC1 becomes 0x41, for example. Left as it was, DER would put a zero byte
    // before it to keep the number positive, making 21 octets.
    serialBytes[0] = static_cast<char>(static_cast<unsigned char>(serialBytes[0]) & 0x7f);
    BigNumber serial(BN_bin2bn(reinterpret_cast<const unsigned char*>(serialBytes.data()), 20, nullptr));
    if (!serial || BN_is_zero(serial.get()))
        BN_set_word(serial.get(), 1);
    const auto created = std::chrono::system_clock::to_time_t(clock.wallNow());
    X509_NAME* name = X509_get_subject_name(x509);
    const auto commonName = std::string_view("Vistagon");
    // A new BASIC_CONSTRAINTS has its CA flag off, so the extension marks the certificate as one
    // that may not issue others.
    Constraints constraints(BASIC_CONSTRAINTS_new());
    // The chain stops at the first step that fails. The subject is filled before it is copied as
    // the issuer, which makes both names equal, and signing comes last because the signature
    // covers all the fields set before it.
    const bool built = X509_set_version(x509, X509_VERSION_3) == 1 && serial
                       && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509)) != nullptr
                       && X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                                     reinterpret_cast<const unsigned char*>(commonName.data()),
                                                     static_cast<int>(commonName.size()), -1, 0)
                              == 1
                       && X509_set_issuer_name(x509, name) == 1
                       // ASN1_TIME_set writes UTCTime for 1950 to 2049 and GeneralizedTime otherwise, as RFC 5280 asks.
                       && ASN1_TIME_set(X509_getm_notBefore(x509), created - validBefore) != nullptr
                       && ASN1_TIME_set(X509_getm_notAfter(x509), created + validAfter) != nullptr
                       && X509_set_pubkey(x509, key.get()) == 1 && constraints
                       && X509_add1_ext_i2d(x509, NID_basic_constraints, constraints.get(), 0, X509V3_ADD_DEFAULT) == 1
                       && X509_sign(x509, key.get(), EVP_sha256()) > 0;
    if (!built)
        failToCreate();
    Stored stored{UUID::random().uuidString(), pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, x509); }),
                  pemOf([&](BIO* bio) {
                      // Without a cipher the PEM text holds the key unencrypted; load stores it
                      // through RemoteFiles::write, which gives the file mode 0600.
                      return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                  })};
    // Parsing the fresh PEM texts again proves that the next launch can read them, and keeps the
    // pin's computation in one place.
    return fromStored(stored);
}

RemoteIdentity RemoteIdentity::load(const std::filesystem::path& folder, const Clock& clock) {
    const auto file = folder / identityFileName;
    // Stays empty when the file or its folder is missing, which leads past the decoding to a new
    // identity.
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::read(file);
    } catch (const FileReadError& error) {
        // Only a first start makes a new identity; anything else would silently unpair every phone.
        if (error.errorNumber() != ENOENT && error.errorNumber() != ENOTDIR)
            throw RemoteError(RemoteError::Reason::failed, "Vistagon could not read the remote's identity.");
    }
    if (bytes) {
        try {
            // Returning from inside the try sends both undecodable JSON and a key that does not
            // fit its certificate to the same handler.
            return fromStored(decodeStored(*bytes));
        } catch (const std::exception&) {
            // Kept for a person to look at; when the move fails the new identity simply replaces it.
            JsonStoreFile::setAside(file, JsonStoreFile::damagedAt(file, clock.wallNow()));
        }
    }
    auto identity = generate(clock);
    // A failed save throws before the identity is returned, so no phone can pin a key that the
    // next launch would not find.
    RemoteFiles::write(encodeStored(identity.stored()), file);
    return identity;
}

}  // namespace vistagon::remote
