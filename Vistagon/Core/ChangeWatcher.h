#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include "Vistagon/Core/Subscription.h"

namespace vistagon {

/// Keeps something in step with a value derived from a model's observed fields: a write to one of those fields
/// posts one re-check to the model's executor, which calls `action` when the value differs from the one seen at the
/// last check. Several writes before the re-check runs give one check; a change undone meanwhile gives none.
template <typename T>
class ChangeWatcher : public std::enable_shared_from_this<ChangeWatcher<T>> {
public:
    using Subscribe = std::function<Subscription(std::function<void(std::string_view field)>)>;

    /// Watches the fields named `fields` through `subscribe` (the model's every-field subscription) and runs the
    /// first check at once: with `initial`, `action` gets the current value; without, it is only remembered.
    static std::shared_ptr<ChangeWatcher> start(boost::asio::any_io_executor executor, const Subscribe& subscribe,
                                                std::set<std::string, std::less<>> fields, std::function<T()> value,
                                                std::function<void(const T&)> action, bool initial) {
        auto watcher = std::shared_ptr<ChangeWatcher>(
            new ChangeWatcher(std::move(executor), std::move(fields), std::move(value), std::move(action)));
        const std::weak_ptr<ChangeWatcher> weak = watcher;
        watcher->subscription_ = subscribe([weak](std::string_view field) {
            if (const auto self = weak.lock())
                self->changed(field);
        });
        watcher->check(initial);
        return watcher;
    }

    void check(bool initial) {
        pending_ = false;
        T current = value_();
        const bool acts = last_ ? !(*last_ == current) : initial;
        last_ = current;
        if (acts)
            action_(current);
    }

    /// How many re-checks ran; for tests and measurements.
    std::size_t checks() const { return checks_; }

private:
    ChangeWatcher(boost::asio::any_io_executor executor, std::set<std::string, std::less<>> fields,
                  std::function<T()> value, std::function<void(const T&)> action)
        : executor_(std::move(executor)), fields_(std::move(fields)), value_(std::move(value)),
          action_(std::move(action)) {}

    void changed(std::string_view field) {
        if (pending_ || !fields_.contains(field))
            return;
        pending_ = true;
        boost::asio::post(executor_, [weak = this->weak_from_this()] {
            if (const auto self = weak.lock()) {
                ++self->checks_;
                self->check(false);
            }
        });
    }

    boost::asio::any_io_executor executor_;
    std::set<std::string, std::less<>> fields_;
    std::function<T()> value_;
    std::function<void(const T&)> action_;
    std::optional<T> last_;
    Subscription subscription_;
    bool pending_ = false;
    std::size_t checks_ = 0;
};

}  // namespace vistagon
