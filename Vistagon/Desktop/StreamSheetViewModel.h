#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "Vistagon/Core/StreamURLSheet.h"

namespace vistagon {

/// The stream link sheet's state as Qt properties over `StreamURLSheet`: the view shows them and hands every edit
/// back; the sheet decides. `submitted` goes out once, after the sheet closed. GUI thread.
class StreamSheetViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString primaryTitle READ primaryTitle CONSTANT)
    Q_PROPERTY(bool showsAddToLibrary READ showsAddToLibrary CONSTANT)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool addingToLibrary READ addingToLibrary NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(QString focusedField READ focusedField CONSTANT)
    Q_PROPERTY(bool dismissed READ dismissed NOTIFY changed)

public:
    /// What the creator does with the trimmed link, name and flag.
    using Play = std::function<void(const StreamURLSheet::Submission&)>;

    StreamSheetViewModel(StreamURLSheet::Mode mode, Play play, QObject* parent = nullptr);

    QString heading() const;
    QString primaryTitle() const;
    bool showsAddToLibrary() const { return sheet_.showsAddToLibrary(); }
    QString link() const;
    QString title() const;
    bool addingToLibrary() const { return sheet_.addingToLibrary(); }
    bool primaryEnabled() const { return sheet_.primaryEnabled(); }
    /// "link", "title" or empty: where the keyboard goes when the sheet appears.
    QString focusedField() const;
    bool dismissed() const { return sheet_.dismissed(); }

    Q_INVOKABLE void setLink(const QString& link);
    Q_INVOKABLE void setTitle(const QString& title);
    Q_INVOKABLE void setAddingToLibrary(bool adding);
    /// The primary button and Return in either field.
    Q_INVOKABLE void submit();
    /// "Cancel" and Escape.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    StreamURLSheet sheet_;
    Play play_;
};

}  // namespace vistagon
