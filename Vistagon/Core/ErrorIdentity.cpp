/*
 * Names errors for reports and singles out cancellations. Both functions rethrow the stored
 * exception and let an ordered list of handlers read its type; a null pointer is answered first.
 */
#include "Vistagon/Core/ErrorIdentity.h"

#include <system_error>
#include <typeinfo>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Http/HttpClient.h"
#include "Platform/TypeName.h"
#include "VistagonServer/Conversion/HLSRelay.h"
#include "VistagonServer/Playback/PlaybackErrors.h"
#include "VistagonServer/Television/CastError.h"
#include "VistagonServer/Television/TelevisionError.h"

namespace vistagon {

namespace {

// Type and domain are the same text here; the code is the enumerator's number, so reordering a
// `Kind` changes what is reported.
template <typename Error>
ErrorIdentity byKind(const Error& error) {
    const std::string type = typeName(typeid(error));
    return {type, type, static_cast<std::int64_t>(error.kind())};
}

}  // namespace

ErrorIdentity errorIdentity(const std::exception_ptr& error) {
    if (!error)
        return {"none", "none", 0};
    // One table: errors with a kind give it as their code in their own domain; system errors their category.
    try {
        // Rethrowing null is undefined, hence the check above. The system errors derive from
        // std::exception, so their handlers must stay ahead of the general one.
        std::rethrow_exception(error);
    } catch (const TelevisionError& e) {
        return byKind(e);
    } catch (const CastError& e) {
        return byKind(e);
    } catch (const PlaybackFileError& e) {
        return byKind(e);
    } catch (const HLSRelayError& e) {
        return byKind(e);
    } catch (const HttpClientError& e) {
        return byKind(e);
    } catch (const boost::system::system_error& e) {
        return {typeName(typeid(e)), e.code().category().name(), e.code().value()};
    } catch (const std::system_error& e) {
        // typeid sees the thrown class: a std::filesystem::filesystem_error keeps its own name,
        // while domain and code come from its error code.
        return {typeName(typeid(e)), e.code().category().name(), e.code().value()};
    } catch (const std::exception& e) {
        const std::string type = typeName(typeid(e));
        return {type, type, 0};
    } catch (...) {
        return {"unknown", "unknown", 0};
    }
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HttpClientError& e) {
        // Other kinds of HTTP failure, such as a refused connection, stay reportable.
        return e.kind() == HttpClientError::Kind::cancelled;
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace vistagon
