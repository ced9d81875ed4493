#include "Vistagon/Core/Subscription.h"

#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/signals2/signal_type.hpp>

namespace vistagon {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
}

void Subscription::cancel() {
    if (auto cancel = std::exchange(cancel_, {}))
        cancel();
}

// The models live on one executor, so the signal needs no lock of its own.
struct ChangeSignal::Signal {
    boost::signals2::signal_type<void(std::string_view),
                                 boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type signal;
};

ChangeSignal::ChangeSignal() : signal_(std::make_unique<Signal>()) {}

ChangeSignal::~ChangeSignal() = default;

Subscription ChangeSignal::subscribe(Callback callback) {
    auto connection = signal_->signal.connect(std::move(callback));
    // A connection outliving its signal disconnects nothing and stays harmless.
    return Subscription([connection]() mutable { connection.disconnect(); });
}

void ChangeSignal::notify(std::string_view field) const { signal_->signal(field); }

std::size_t ChangeSignal::subscriberCount() const { return signal_->signal.num_slots(); }

}  // namespace vistagon
