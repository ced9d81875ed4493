/*
 * Demangles a type's name, keeping the raw one on failure.
 */
#include "Platform/TypeName.h"

#include <cstdlib>

#include <cxxabi.h>

namespace vistagon {

std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    // The buffer came from malloc; after a failure this frees null, harmlessly.
    std::free(demangled);
    return name;
}

}  // namespace vistagon
