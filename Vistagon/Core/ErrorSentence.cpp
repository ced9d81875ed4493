#include "Vistagon/Core/ErrorSentence.h"

#include <system_error>
#include <typeinfo>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/core.h>

#include "Platform/TypeName.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

std::string errorSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        if (*failure.what() != '\0')
            return failure.what();
    } catch (...) {
    }
    return localized("Vistagon could not complete the command.");
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == boost::asio::error::operation_aborted;
    } catch (const std::system_error& failure) {
        return failure.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

std::string errorIdentity(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return fmt::format("{} {} {}", typeName(typeid(failure)), failure.code().category().name(),
                           failure.code().value());
    } catch (const std::system_error& failure) {
        return fmt::format("{} {} {}", typeName(typeid(failure)), failure.code().category().name(),
                           failure.code().value());
    } catch (const std::exception& failure) {
        return fmt::format("{} - 0", typeName(typeid(failure)));
    } catch (...) {
        return "unknown - 0";
    }
}

}  // namespace vistagon
