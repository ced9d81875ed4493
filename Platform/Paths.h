#pragma once

#include <filesystem>
#include <string>

namespace vistagon::Paths {

/// The base folders of the XDG rules, read from the environment on every call (tests change it).
/// A relative or empty `XDG_*` value is ignored; `HOME` falls back to the password database.
std::filesystem::path homeFolder();
std::filesystem::path dataHome();    ///< `$XDG_DATA_HOME`, else ~/.local/share
std::filesystem::path cacheHome();   ///< `$XDG_CACHE_HOME`, else ~/.cache
std::filesystem::path configHome();  ///< `$XDG_CONFIG_HOME`, else ~/.config

/// `$XDG_RUNTIME_DIR` when it is an absolute folder owned by this user with mode 0700; otherwise a private
/// per-user folder "Vistagon/runtime" under the cache home, made with mode 0700 and checked, never a shared
/// /tmp path. Throws `UserError` when no safe folder can be had.
std::filesystem::path runtimeHome();

/// The product's folders, created on demand (mode 0700 for the "Vistagon" folder itself).
/// Throws `UserError` when a folder cannot be created.
std::filesystem::path applicationSupportFolder();  ///< <data home>/Vistagon
std::filesystem::path cachesFolder();              ///< <cache home>/Vistagon
std::filesystem::path configFolder();              ///< <config home>/Vistagon
std::filesystem::path runtimeFolder();             ///< <runtime home>/Vistagon

/// The path with its symbolic links resolved (missing components are kept as written) and "." and ".."
/// removed; absolute, with no trailing "/" (the root stays "/"). A relative path is taken from the current folder.
/// The one form of a path that stored keys and comparisons use.
std::string canonicalPath(const std::filesystem::path& location);

/// The text a stored file holds for a path, lossless for any bytes: a UTF-8 path as it is; any other (a Latin-1 or
/// CP1251 name, or a text beginning with "file:") as a file URL with every byte outside A–Z, a–z, 0–9 and "-._~/"
/// percent-encoded, "file:///media/Caf%E9". The one form every store of a path writes.
std::string storedText(const std::filesystem::path& path);

/// A path as a "file://" URL whatever its bytes, each byte outside A–Z, a–z, 0–9 and "-._~/" percent-encoded: a
/// valid URL for any name (blanks, brackets, Latin-1), read back by `fromStoredText`.
std::string fileURL(const std::filesystem::path& path);

/// The path of a stored text: a "file://" URL decoded byte for byte (a malformed escape stays as written), any
/// other text as it is, so files written before keep their paths.
std::filesystem::path fromStoredText(std::string_view text);

/// Whether a stored or typed text names a file as a URL ("file:…") rather than a path or another link.
bool isFileURL(std::string_view text);

/// Creates `folder` (and missing parents) when absent; the last component gets mode 0700.
/// An existing folder keeps its mode. Throws `UserError` when it cannot be made or is not a folder.
void createPrivateFolder(const std::filesystem::path& folder);

}  // namespace vistagon::Paths
