#pragma once

#include <functional>
#include <string>

namespace vistagon {

/// What the explanation after a lid-closed sleep offers: turning the feature on, or installing the power helper.
enum class ExplanationVariant { turnOn, approval };

/// The explanation's texts, in the order the box shows them.
struct Explanation {
    ExplanationVariant variant = ExplanationVariant::turnOn;
    std::string message;
    std::string informativeText;
    std::string firstButton;  ///< the default button
    std::string secondButton;
    std::string suppressionCheckBox;

    bool operator==(const Explanation&) const = default;

    /// The texts of a variant, for the current language.
    static Explanation of(ExplanationVariant variant);
};

/// How the box was closed.
struct ExplanationAnswer {
    bool firstButton = false;
    bool suppressionTicked = false;
};

/// Shows the explanation to the person at this computer: a box with the texts and a suppression check box, which
/// answers through `answered` once it closes (never a nested event loop). Used on the main executor.
class ExplanationPrompt {
public:
    virtual ~ExplanationPrompt() = default;
    virtual void show(const Explanation& explanation, std::function<void(ExplanationAnswer)> answered) = 0;
};

}  // namespace vistagon
