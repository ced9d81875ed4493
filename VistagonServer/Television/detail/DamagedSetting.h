#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"

namespace vistagon::detail {

/// Keeps what a store could not read under "<key>.damaged" before the store writes over it, so that one bad record
/// costs nobody the rest of their data. The newest damaged value replaces an older one.
inline void keepDamagedSetting(Defaults& defaults, std::string_view key, nlohmann::json original) {
    try {
        defaults.setValue(std::string(key) + ".damaged", std::move(original));
    } catch (const std::exception&) {
        // The write that follows fails the same way; nothing is lost that was not already.
    }
}

/// The same for a data setting: the bytes go aside as data.
inline void keepDamagedData(Defaults& defaults, std::string_view key, std::string_view original) {
    try {
        defaults.setData(std::string(key) + ".damaged", original);
    } catch (const std::exception&) {
    }
}

}  // namespace vistagon::detail
