// Times the media server's catalogue scan at configure (every folder walked, sizes read, copied DVDs recognised,
// names sorted) on a tree made by bench/catalogue-scan.sh. Usage: bench-catalogue_scan FOLDER [ROUNDS]
// Prints "<movies> <min seconds> <median seconds> <max seconds> <median CPU seconds>" (CPU: all the walk's threads).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "VistagonServer/Server/MediaServerConfiguration.h"

namespace {

double processSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::size_t movies = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto cpuStart = processSeconds();
        const auto catalogue = vistagon::server::MediaServerConfiguration::buildCatalogue({folder});
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(processSeconds() - cpuStart);
        movies = catalogue.movies.size();
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%zu %.3f %.3f %.3f %.3f\n", movies, seconds.front(), seconds[seconds.size() / 2], seconds.back(),
                cpu[cpu.size() / 2]);
    return 0;
}
