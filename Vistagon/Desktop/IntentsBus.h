#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

#include "Vistagon/Core/Intents/VideoQuery.h"

namespace vistagon {

class Clock;
struct IntentActions;

/// The intents on the session bus (`IntentsBus` names the contract): one object that answers each call once its
/// intent has ended, so that calls run side by side, each with its own answer. A caller that leaves the bus cancels
/// its calls. Lives on the GUI thread, which is the main executor.
class IntentsBusObject : public QDBusVirtualObject {
    Q_OBJECT

public:
    struct Services {
        boost::asio::any_io_executor main;
        Clock& clock;
        IntentActions& actions;
        VideoQuery query;
        /// Asks the person for a video ("ChooseVideo"): its id, "" when none was chosen. None: not supported.
        std::function<boost::asio::awaitable<std::string>()> chooseVideo = {};
    };

    /// Serves the object and claims the name on the session bus; none, with one log line, when there is no session
    /// bus or another process holds the name (the application runs on without intents).
    static std::unique_ptr<IntentsBusObject> claim(Services services);
    ~IntentsBusObject() override;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    IntentsBusObject(Services services, QDBusConnection connection);

    struct Call;
    /// Runs `work` for `message` and answers what it gives, or its error.
    template <typename Work>
    void answer(const QDBusMessage& message, Work work);
    void callerLeft(const QString& caller);

    Services services_;
    QDBusConnection connection_;
    QDBusServiceWatcher callers_;
    /// The calls not yet answered, by number, with the caller that made each.
    std::map<unsigned long long, std::shared_ptr<Call>> calls_;
    unsigned long long nextCall_ = 0;
};

}  // namespace vistagon
