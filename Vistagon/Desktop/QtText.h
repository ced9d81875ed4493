#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace vistagon {

/// UTF-8 text for Qt; invalid bytes show as U+FFFD.
inline QString qtText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

/// A path for Qt's file functions, its bytes as the file system's encoding gives them.
inline QString qtPath(const std::filesystem::path& path) { return QString::fromLocal8Bit(path.c_str()); }

/// Qt's text as UTF-8.
inline std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace vistagon
