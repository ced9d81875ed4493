// Serves one file by range on 127.0.0.1 with the media server's file answer, for bench/http-range.sh.
// Usage: bench-http_range_server FILE PORT   (the file is served as /movie.mp4 until SIGINT or SIGTERM)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "VistagonServer/Server/FileRangeResponse.h"

int main(int argc, char** argv) {
    using namespace vistagon;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE PORT\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    boost::asio::io_context io;
    auto router = std::make_shared<HttpRouter>();
    router->get("/movie.mp4", [file](HttpRequest& request) -> boost::asio::awaitable<HttpResponse> {
        co_return server::fileRangeResponse(request, file, "video/mp4");
    });
    HttpServerConfiguration configuration;
    configuration.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    HttpServer server(io.get_executor(), router, configuration);
    server.start();
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](auto, auto) { io.stop(); });
    io.run();
    return 0;
}
