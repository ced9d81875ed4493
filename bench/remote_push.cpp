// A state push to 1, 10, 50 and 100 open event sockets: the time from `pushState()` until every phone's socket (TLS
// on loopback, one paired phone's token) has received the state event, median and mean of 200 pushes. The server
// runs on 2 threads with the tests' fake backend, the phones on a loop of their own.
//   build/release/bench/bench-remote_push
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "RemoteProtocol/RemoteClient.h"
#include "VistagonServer/Remote/RemoteServer.h"
#include "bench/RemoteBenchServer.h"
#include "tests/fakes/FakeRemoteBackend.h"

namespace {

namespace asio = boost::asio;
using namespace vistagon;

// An io_context run by its own threads. The members are declared so that the context exists before
// the work guard, and the guard before the threads, so run() does not return early for lack of
// work.
struct Loop {
    explicit Loop(int threads) : work(io.get_executor()) {
        for (int i = 0; i < threads; ++i)
            this->threads.emplace_back([this] { io.run(); });
    }
    ~Loop() {
        // stop() makes run() return even with operations still pending. The threads must be joined
        // before the members go, because destroying a joinable std::thread ends the program.
        work.reset();
        io.stop();
        for (auto& thread : threads)
            thread.join();
    }
    template <typename T>
    T await(asio::awaitable<T> operation) {
        // Blocks the calling thread until the coroutine ends, and rethrows what it threw. Do not
        // call it from one of this loop's own threads: with a single thread the coroutine could
        // not run and get() would wait forever.
        return asio::co_spawn(io, std::move(operation), asio::use_future).get();
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
};

// Arg: the open event sockets.
void statePushToOpenSockets(benchmark::State& state) {
    const auto socketCount = static_cast<int>(state.range(0));
    const auto folder = bench::privateFolder();
    Loop server(2);
    Loop phones(1);
    const auto backend = std::make_shared<test::FakeRemoteBackend>();
    const auto remoteServer =
        remote::RemoteServer::make(server.io.get_executor(), bench::remoteConfiguration(folder), backend);
    remoteServer->start();
    // The code from openPairing() is handed to pair(), whose token the client then uses for every
    // socket.
    const auto code = remoteServer->openPairing("127.0.0.1").code;
    const auto token = server.await(remoteServer->pair({code, "Bench", "bench"})).token;
    const remote::RemoteClient client(phones.io.get_executor(),
                                      "https://127.0.0.1:" + std::to_string(remoteServer->port()),
                                      remoteServer->identity().publicKeyPin, token);

    std::mutex lock;
    std::condition_variable arrived;
    long received = 0;
    int ended = 0;
    std::vector<std::unique_ptr<WebSocketClientConnection>> sockets;
    for (int i = 0; i < socketCount; ++i) {
        auto copy = client;
        sockets.push_back(phones.await(copy.openEvents()));
        // The raw pointer is captured by value because `sockets` may reallocate as it grows, while
        // the connection it owns stays in place. The counters are captured by reference, so the
        // readers must end before this function returns.
        asio::co_spawn(
            phones.io,
            [&, socket = sockets.back().get()]() -> asio::awaitable<void> {
                while (co_await socket->receive()) {
                    // The phones' thread writes the counters while the benchmark's thread reads
                    // them in its wait, so both sides hold the lock.
                    const std::scoped_lock held(lock);
                    ++received;
                    arrived.notify_one();
                }
                const std::scoped_lock held(lock);
                ++ended;
                arrived.notify_one();
            },
            asio::detached);
    }
    // `count` is the total since the start, not per push. The condition is checked under the lock
    // before sleeping, so events that arrived earlier are not missed; after 30 s without them it
    // throws.
    const auto waitFor = [&](long count) {
        std::unique_lock held(lock);
        if (!arrived.wait_for(held, std::chrono::seconds(30), [&] { return received >= count; }))
            throw std::runtime_error("a push did not arrive");
    };
    // Every socket gets the state first.
    waitFor(socketCount);

    std::vector<double> times;
    // With 50 sockets this goes 50, 100, 150 and so on. It relies on one message per socket for
    // the first state and for each push.
    long expected = socketCount;
    for (auto _ : state) {
        expected += socketCount;
        // The clock starts before the push is handed to the server's loop, so the thread changes
        // on both sides are part of the time.
        const auto start = std::chrono::steady_clock::now();
        server.await(remoteServer->pushState());
        waitFor(expected);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 200 sorted times this is index 100, the upper of the two middle ones. The fixed
    // iteration count at the registration keeps the list from being empty.
    state.counters["medianMs"] = times[times.size() / 2];
    state.counters["meanMs"] = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());

    // Stopping the server closes every socket; their readers end before the sockets go.
    server.await(remoteServer->stop());
    {
        std::unique_lock held(lock);
        arrived.wait_for(held, std::chrono::seconds(30), [&] { return ended == socketCount; });
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(statePushToOpenSockets)->Arg(1)->Arg(10)->Arg(50)->Arg(100)->Iterations(200)->Unit(benchmark::kMillisecond);
