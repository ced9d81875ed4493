/*
 * Runs numbered parts on helper threads and the calling thread, joins the helpers and only then
 * looks at failures. Each part writes just its own failure slot, so no lock is needed.
 */
#include "Platform/ForkJoin.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vistagon {

void forkJoin(std::size_t count, const std::function<void(std::size_t part)>& part) {
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&](std::size_t index) {
        try {
            part(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(count > 0 ? count - 1 : 0);
    std::size_t runHere = count;
    for (std::size_t index = 1; index < count; ++index) {
        try {
            helpers.emplace_back(run, index);
        } catch (const std::system_error&) {
            runHere = index;  // no thread to spare: this one runs the rest
            break;
        }
    }
    if (count > 0)
        run(0);
    // With four parts and no thread for part 2, parts 2 and 3 run here; otherwise runHere equals
    // count and nothing is left.
    for (std::size_t index = runHere; index < count; ++index)
        run(index);
    for (auto& helper : helpers)
        helper.join();
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace vistagon
