#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vistagon {

class ThreadPool;

/// The desktop's file manager, asked to show files: the freedesktop.org `org.freedesktop.FileManager1` interface on
/// the session bus, else `xdg-open` on the folder.
namespace FileManager {

/// The "file://" URI of a path: its bytes percent-encoded but for ASCII letters, digits and "/-._~".
std::string fileURI(const std::filesystem::path& file);

/// One `ShowItems` call with the URIs of all `files` on the session bus, waiting up to 5 s for the answer; false
/// when no file manager answers. Blocks the calling thread.
bool showItemsOnSessionBus(const std::vector<std::filesystem::path>& files);

/// Shows the files selected in one window of the file manager, else opens the folder of the first file. Whether
/// either was handed over; false for no files. The bus call runs on `pool`; the program is started without being
/// waited for. Resumes on the awaiting coroutine's executor and never throws but for cancellation.
boost::asio::awaitable<bool> showItems(ThreadPool& pool, std::vector<std::filesystem::path> files);

}  // namespace FileManager

}  // namespace vistagon
