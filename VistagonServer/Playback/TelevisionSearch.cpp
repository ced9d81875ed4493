#include "VistagonServer/Playback/TelevisionSearch.h"

#include <exception>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <boost/url/parse.hpp>

#include "Platform/TypeName.h"
#include "VistagonServer/Server/MediaServerConfiguration.h"
#include "VistagonServer/Television/TelevisionDiscovery.h"
#include "VistagonServer/Television/TelevisionError.h"
#include "VistagonServer/Television/TelevisionHosts.h"
#include "VistagonServer/VistagonLog.h"

namespace vistagon {

namespace {

// The failed search's type and number for the log: stable texts, not sentences.
void logFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TelevisionError& error) {
        VistagonLog::discovery().error("SSDP search failed: {} {}", typeName(typeid(error)),
                                       static_cast<long>(error.kind()));
    } catch (const std::system_error& error) {
        VistagonLog::discovery().error("SSDP search failed: {} {}", typeName(typeid(error)),
                                       static_cast<long>(error.code().value()));
    } catch (const std::exception& error) {
        VistagonLog::discovery().error("SSDP search failed: {} 0", typeName(typeid(error)));
    } catch (...) {
        VistagonLog::discovery().error("SSDP search failed: unknown 0");
    }
}

std::string hostOf(const std::string& url) {
    const auto parsed = boost::urls::parse_uri(url);
    return parsed ? std::string(parsed->encoded_host()) : std::string();
}

}  // namespace

boost::asio::awaitable<std::vector<Television>>
TelevisionSearch::findTelevisions(std::string address, bool /*includeCast*/, Naming naming, Clock& clock) {
    server::MediaServerConfiguration::checkAddress(address);
    std::vector<Television> found;
    std::exception_ptr failure;
    try {
        found = co_await TelevisionDiscovery::discover(address, std::nullopt, clock);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(failure);
        std::rethrow_exception(failure);
    }
    auto named = naming ? naming(std::move(found)) : std::move(found);
    std::vector<std::string> models;
    for (const auto& television : named) {
        if (!television.castDevice)
            TelevisionHosts::registerHost(hostOf(television.controlURL), television.key(), television.model);
        models.push_back(television.model.value_or("unknown"));
    }
    VistagonLog::noteFound(static_cast<std::int64_t>(named.size()), 0, std::move(models));
    co_return named;
}

}  // namespace vistagon
