// Requests per second of the phone remote's GET /api/v1/state with 50 keep-alive clients (wrk, 4 threads, 5 s):
// once over TLS as phones reach it, once over plain HTTP through the same route table, so the ratio is the cost
// of TLS alone. The server runs on 4 threads with the tests' fake backend; the files it keeps go to a private
// folder made for the run.
//   build/release/bench/bench-remote_state --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "Platform/Http/HttpRouter.h"
#include "Platform/Http/HttpServer.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "bench/RemoteBenchServer.h"
#include "tests/fakes/FakeRemoteBackend.h"
#include "tests/support/Commands.h"

namespace {

namespace asio = boost::asio;
using namespace vistagon;

// Both servers run on the same loop and threads, and the plain one uses the routes the TLS one
// registers, so they share the backend and accept the same token.
struct Servers {
    Servers() : work(io.get_executor()) {
        folder = bench::privateFolder();
        // The threads must run before the pairing below: get() blocks this thread, and without
        // them nothing would carry the coroutine on.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([this] { io.run(); });
        tls = remote::RemoteServer::make(io.get_executor(), bench::remoteConfiguration(folder), backend);
        tls->start();
        auto router = std::make_shared<HttpRouter>();
        // The routes go into the router before it is moved into the plain server.
        tls->registerRoutes(*router);
        HttpServerConfiguration http;
        plain = std::make_unique<HttpServer>(io.get_executor(), std::move(router), http);
        plain->start();
        const auto code = tls->openPairing("127.0.0.1").code;
        token = asio::co_spawn(io, tls->pair({code, "Bench", "bench"}), asio::use_future).get().token;
    }
    ~Servers() {
        // Both stops are waited for while the threads still run the loop. Then the guard goes, the
        // loop stops and the threads are joined, and the folder is removed last, when no thread
        // can still be using it.
        asio::co_spawn(io, tls->stop(), asio::use_future).get();
        asio::co_spawn(io, plain->stop(), asio::use_future).get();
        work.reset();
        io.stop();
        for (auto& thread : threads)
            thread.join();
        std::filesystem::remove_all(folder);
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
    std::filesystem::path folder;
    std::shared_ptr<test::FakeRemoteBackend> backend = std::make_shared<test::FakeRemoteBackend>();
    std::shared_ptr<remote::RemoteServer> tls;
    std::unique_ptr<HttpServer> plain;
    std::string token;
};

Servers& servers() {
    // Built on first use and kept for both benchmarks, so they measure the same running servers.
    static Servers shared;
    return shared;
}

// Runs wrk once and takes the number from its summary: "Requests/sec:  12345.67" gives 12345.67. A
// failed run or a missing line throws.
double requestsPerSecond(const std::string& url) {
    const auto result =
        test::runCommand({"wrk", "-t4", "-c50", "-d5s", "-H", "Authorization: Bearer " + servers().token, url});
    std::smatch match;
    if (result.exitStatus != 0
        || !std::regex_search(result.standardOutput, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        throw std::runtime_error("wrk failed: " + result.standardError);
    // wrk counts error answers as requests and still exits with 0, so a refused token would
    // otherwise pass as a high rate.
    if (result.standardOutput.find("Non-2xx") != std::string::npos)
        throw std::runtime_error("wrk got failed answers: " + result.standardOutput);
    return std::stod(match[1]);
}

void stateOverTls(benchmark::State& state) {
    // Asking for the port here builds the servers before the timed loop starts.
    const auto url = "https://127.0.0.1:" + std::to_string(servers().tls->port()) + "/api/v1/state";
    for (auto _ : state)
        state.counters["requestsPerSecond"] = requestsPerSecond(url);
}

void statePlain(benchmark::State& state) {
    const auto url = "http://127.0.0.1:" + std::to_string(servers().plain->port()) + "/api/v1/state";
    for (auto _ : state)
        state.counters["requestsPerSecond"] = requestsPerSecond(url);
}

}  // namespace

// One iteration is a whole wrk run of 5 s, and the counter is overwritten on each pass. The
// reported time is therefore wrk's running time; the result is the counter.
BENCHMARK(stateOverTls)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(statePlain)->Iterations(1)->Unit(benchmark::kSecond);
