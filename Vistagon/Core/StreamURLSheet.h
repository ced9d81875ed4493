#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VistagonServer/Library/RecentStream.h"

namespace vistagon {

/// The sheet in which a direct HLS link and its name are typed: to open it on a TV, add it to the library or edit a
/// remembered one. The view state and every rule of the sheet; the view only shows it and forwards what is typed.
/// The work is the creator's, handed the trimmed texts once. Used on the main executor.
class StreamURLSheet {
public:
    struct Open {
        bool operator==(const Open&) const = default;
    };
    struct Add {
        bool operator==(const Add&) const = default;
    };
    struct Edit {
        RecentStream stream;
        bool operator==(const Edit&) const = default;
    };
    using Mode = std::variant<Edit, Open, Add>;

    enum class Field { link, title };

    /// What the primary action hands the creator: the trimmed link and name, and the "Add to Library" flag (always
    /// true outside the open mode).
    struct Submission {
        std::string link;
        std::string title;
        bool addToLibrary = true;
        bool operator==(const Submission&) const = default;
    };

    /// A fresh sheet: empty texts, the checkbox checked, no focus; `appear` fills it.
    explicit StreamURLSheet(Mode mode);

    /// When the sheet appears: an edit takes the stream's link and name (its name counts as typed when it differs
    /// from the link's own title) and focuses the name; the other modes focus the link.
    void appear();

    /// The link field changed; the name follows it unless the user typed one.
    void setLink(std::string link);
    /// The user set the name field; clearing it, or typing exactly the suggested name, hands it back to the link.
    void setTitle(std::string title);
    void setAddingToLibrary(bool adding) { addingToLibrary_ = adding; }

    /// The title of the link as trimmed when it is a URL with a host; empty otherwise.
    std::string suggestedTitle() const;
    /// Whether the primary button can be pressed: a link, and in the add and edit modes one with a host.
    bool primaryEnabled() const;
    /// The primary action, also Return in either field: once per presentation, with a non-empty trimmed link;
    /// nothing otherwise. The sheet is dismissed before the creator's work is called.
    std::optional<Submission> submit();
    /// "Cancel": dismisses, nothing is handed over.
    void cancel() { dismissed_ = true; }

    /// "Open Stream URL", "Add Stream" or "Edit Stream".
    std::string heading() const;
    /// "Play", "Add" or "Save".
    std::string primaryTitle() const;
    /// The "Add to Library" checkbox: the open mode only.
    bool showsAddToLibrary() const { return std::holds_alternative<Open>(mode_); }

    const Mode& mode() const { return mode_; }
    const std::string& link() const { return link_; }
    const std::string& title() const { return title_; }
    bool titleEdited() const { return titleEdited_; }
    bool addingToLibrary() const { return addingToLibrary_; }
    std::optional<Field> focusedField() const { return focusedField_; }
    bool dismissed() const { return dismissed_; }

    /// Whether the text parses as a URL that has a host.
    static bool hasHost(std::string_view link);

private:
    Mode mode_;
    std::string link_;
    std::string title_;
    bool titleEdited_ = false;
    bool addingToLibrary_ = true;
    std::optional<Field> focusedField_;
    bool dismissed_ = false;
};

}  // namespace vistagon
