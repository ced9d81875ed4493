// The power helper over its socket: the round trip of a hold and a release, and the helper's memory and CPU while
// 100 connections send heartbeats. Run by bench/power-helper.sh, which starts the helper beside a fake logind and
// names it in VISTAGON_POWER_HELPER_SOCKET and VISTAGON_POWER_HELPER_PID.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        throw std::runtime_error(std::string(name) + " is not set; run bench/power-helper.sh");
    return value;
}

class Caller {
public:
    Caller() {
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = environment("VISTAGON_POWER_HELPER_SOCKET");
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the helper");
    }
    ~Caller() { ::close(descriptor_); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void send(const std::string& line) { ::send(descriptor_, line.data(), line.size(), MSG_NOSIGNAL); }
    std::string answer() {
        std::string line;
        char byte = 0;
        while (::recv(descriptor_, &byte, 1, 0) == 1 && byte != '\n')
            line.push_back(byte);
        return line;
    }

private:
    int descriptor_ = -1;
};

// The helper's resident memory (KiB) and its CPU time so far (seconds).
struct Usage {
    double rssKiB = 0;
    double cpuSeconds = 0;
};

Usage helperUsage() {
    const auto pid = environment("VISTAGON_POWER_HELPER_PID");
    Usage usage;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKiB = std::stod(line.substr(6));
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the command's closing parenthesis.
    usage.cpuSeconds =
        (std::stod(values.at(11)) + std::stod(values.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return usage;
}

void BM_HoldReleaseRoundTrip(benchmark::State& state) {
    Caller caller;
    for (auto _ : state) {
        caller.send("{\"id\":1,\"op\":\"hold\"}\n");
        benchmark::DoNotOptimize(caller.answer());
        caller.send("{\"id\":2,\"op\":\"release\"}\n");
        benchmark::DoNotOptimize(caller.answer());
    }
}
BENCHMARK(BM_HoldReleaseRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredConnectionsSendingHeartbeats(benchmark::State& state) {
    std::vector<std::unique_ptr<Caller>> callers;
    for (int index = 0; index < 100; ++index)
        callers.push_back(std::make_unique<Caller>());
    const auto before = helperUsage();
    for (auto _ : state) {
        // One round: every connection beats once, all in flight together.
        for (auto& caller : callers)
            caller->send("{\"id\":1,\"op\":\"hold\"}\n");
        for (auto& caller : callers)
            benchmark::DoNotOptimize(caller->answer());
    }
    const auto after = helperUsage();
    state.counters["helper_rss_KiB"] = after.rssKiB;
    state.counters["helper_cpu_ms_per_heartbeat"] =
        (after.cpuSeconds - before.cpuSeconds) * 1000.0 / static_cast<double>(state.iterations() * 100);
    for (auto& caller : callers)
        caller->send("{\"id\":2,\"op\":\"release\"}\n");
    for (auto& caller : callers)
        caller->answer();
}
BENCHMARK(BM_HundredConnectionsSendingHeartbeats)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
