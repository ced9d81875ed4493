#pragma once

#include <cstddef>
#include <functional>

namespace vistagon {

/// Runs `part(0)` … `part(count - 1)` at once: the first on the calling thread, each other one on a thread of its
/// own. A part for which no thread can be had runs on the calling thread after the first (so is every part after
/// it). Returns when every part has ended, and then rethrows what the lowest part that failed threw.
void forkJoin(std::size_t count, const std::function<void(std::size_t part)>& part);

}  // namespace vistagon
