#pragma once

#include <string>
#include <typeinfo>

namespace vistagon {

/// The type's name as the source writes it ("vistagon::TelevisionError"), for logs: stable, not a sentence.
std::string typeName(const std::type_info& type);

}  // namespace vistagon
