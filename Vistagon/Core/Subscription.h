#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

// Change notification for the models of Core, with the signal library kept out of every header that views and
// watchers include.
namespace vistagon {

/// One subscriber's connection to a `ChangeSignal`: while it lives the callback is called; `cancel` or destroying it
/// ends that. Move-only. Use it on the executor of the object it observes.
class Subscription {
public:
    Subscription() = default;
    /// `cancel` ends the connection; it is called at most once.
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { cancel(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel();
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

/// Tells its subscribers that an observed field changed, naming the field. Callbacks run synchronously, in the order
/// they subscribed, on the thread that notifies (the model's executor); a callback may subscribe or cancel others.
class ChangeSignal {
public:
    using Callback = std::function<void(std::string_view field)>;

    ChangeSignal();
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    Subscription subscribe(Callback callback);
    void notify(std::string_view field) const;
    std::size_t subscriberCount() const;

private:
    struct Signal;
    std::unique_ptr<Signal> signal_;
};

}  // namespace vistagon
