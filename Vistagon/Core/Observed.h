#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "Vistagon/Core/Subscription.h"

namespace vistagon {

/// When an observed field tells its observers about a write.
enum class Notify {
    /// Only when the written value differs from the current one; an equal value is stored silently.
    onChange,
    /// On every write, for fields whose values are not compared.
    always,
};

/// One observed field of a model: a value with a getter, a setter and in-place changes, each telling the field's own
/// observers and the model's signal (with the field's name) according to `rule`. Used on the model's executor only.
template <typename T, Notify rule = Notify::onChange>
class Observed {
public:
    /// `name` must outlive the field (a literal); `model` is the owning model's signal for every field.
    Observed(std::string_view name, ChangeSignal& model, T initial = T{})
        : name_(name), model_(model), value_(std::move(initial)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        if constexpr (rule == Notify::onChange) {
            if (value == value_)
                return;
        }
        value_ = std::move(value);
        notify();
    }

    /// Changes the value in place as one write: one notification at most.
    template <typename Change>
    void modify(Change&& change) {
        if constexpr (rule == Notify::onChange) {
            T changed = value_;
            std::forward<Change>(change)(changed);
            set(std::move(changed));
        } else {
            std::forward<Change>(change)(value_);
            notify();
        }
    }

    /// Calls `callback` after every notifying write of this field.
    Subscription observe(std::function<void()> callback) {
        return own_.subscribe([callback = std::move(callback)](std::string_view) { callback(); });
    }

    std::string_view name() const { return name_; }

private:
    void notify() {
        own_.notify(name_);
        model_.notify(name_);
    }

    const std::string_view name_;
    ChangeSignal& model_;
    ChangeSignal own_;
    T value_;
};

}  // namespace vistagon
