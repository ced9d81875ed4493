// Registering whole lists of TVs; apart from the table so that the table builds without the `Television` type.
#include <boost/url/parse.hpp>

#include "VistagonServer/Television/Television.h"
#include "VistagonServer/Television/TelevisionHosts.h"

namespace vistagon {

void TelevisionHosts::registerTelevisions(const std::vector<Television>& televisions) {
    std::vector<Registration> entries;
    for (const auto& television : televisions) {
        if (television.service == "cast")
            continue;
        const auto url = boost::urls::parse_uri(television.controlURL);
        if (!url || !url->has_authority() || url->host_address().empty())
            continue;
        entries.push_back({std::string(url->host_address()), television.key(), television.model});
    }
    registerHosts(entries);
}

}  // namespace vistagon
