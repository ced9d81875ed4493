#pragma once

// The video chooser for QML (VideoChooser.qml, whose `chooser` this is): forwards what the person types and
// presses to `VideoChooserState`, runs the searches it asks for and says when it has an answer. GUI thread only.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "Vistagon/Core/Intents/VideoChooserState.h"
#include "Vistagon/Core/Intents/VideoQuery.h"

namespace vistagon {

class VideoChooserViewModel final : public QObject {
    Q_OBJECT
    /// Maps of "title" and "detail", as plain text.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    /// -1 without rows.
    Q_PROPERTY(int currentRow READ currentRow NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)

public:
    /// Asks `query` for the suggestions at once; its searches resume on `main`.
    VideoChooserViewModel(boost::asio::any_io_executor main, VideoQuery query, QObject* parent = nullptr);

    const VideoChooserState& state() const { return state_; }
    const std::optional<std::string>& answer() const { return state_.answer(); }

    QVariantList rows() const;
    int currentRow() const;
    bool searching() const { return state_.searching(); }

    Q_INVOKABLE void type(const QString& text);
    Q_INVOKABLE void moveSelection(int rows);
    Q_INVOKABLE void select(int row);
    Q_INVOKABLE void choose();
    Q_INVOKABLE void chooseRow(int row);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    /// Once, when the state has its answer.
    void answered();

private:
    template <typename Change>
    void change(Change change);

    boost::asio::any_io_executor main_;
    VideoQuery query_;
    VideoChooserState state_;
};

}  // namespace vistagon
