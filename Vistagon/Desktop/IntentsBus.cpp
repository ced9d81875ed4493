/*
 * Serves a D-Bus object whose methods start coroutines and reply when these end. `claim` registers
 * the object and then the bus name. `handleMessage` matches a call's member and signature and
 * hands a function that makes the coroutine to `answer`, which records the call in `calls_`,
 * spawns the work and later sends the result or an `errorReply`. The table also lets `callerLeft`
 * cancel what a departed caller had asked for. It has no lock, so the main executor and the bus
 * callbacks must share one thread.
 */
#include "Vistagon/Desktop/IntentsBus.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>
#include <QStringList>

#include "Platform/AsyncExecutor.h"
#include "Platform/Log.h"
#include "Platform/UserError.h"
#include "Vistagon/Core/Intents/IntentActions.h"
#include "Vistagon/Core/Intents/IntentFailure.h"
#include "Vistagon/Core/Intents/Intents.h"
#include "Vistagon/Core/Intents/IntentsBusNames.h"
#include "Vistagon/Desktop/QtText.h"
#include "VistagonServer/ResourceBundle.h"

namespace vistagon {

namespace {

/// One "(sss)" of a video list.
struct VideoRow {
    QString id;
    QString title;
    QString detail;
};

}  // namespace

}  // namespace vistagon

// The declaration has to stand outside the namespace and before the first `QVariant::fromValue`
// that uses the type. Qt covers `QList<VideoRow>` by itself once the row is declared.
Q_DECLARE_METATYPE(vistagon::VideoRow)

namespace vistagon {

namespace {

// The order of the fields is the wire format. It must agree with `operator>>` and with the "(sss)"
// in the introspection text, which three strings inside one structure give.
QDBusArgument& operator<<(QDBusArgument& argument, const VideoRow& row) {
    argument.beginStructure();
    argument << row.id << row.title << row.detail;
    argument.endStructure();
    return argument;
}

// Registering a type with Qt D-Bus takes both operators, although the methods served here only
// send rows.
const QDBusArgument& operator>>(const QDBusArgument& argument, VideoRow& row) {
    argument.beginStructure();
    argument >> row.id >> row.title >> row.detail;
    argument.endStructure();
    return argument;
}

const Logger& intentsLog() {
    static const Logger& logger = *new Logger("app.norvedal.vistagon", "Intents");
    return logger;
}

// An empty list still goes out as an "a(sss)", since the type comes from the `QList` and not from
// its elements.
QVariant videoList(const std::vector<VideoEntity>& videos) {
    QList<VideoRow> rows;
    rows.reserve(static_cast<qsizetype>(videos.size()));
    for (const auto& video : videos)
        rows.push_back({qtText(video.id), qtText(video.title), qtText(video.detail)});
    return QVariant::fromValue(rows);
}

// An awaitable can be moved but not copied, and awaited only once. Taking it by value keeps it in
// this coroutine's frame until it has ended.
asio::awaitable<QVariant> sentence(asio::awaitable<std::string> intent) {
    co_return QVariant(qtText(co_await std::move(intent)));
}

asio::awaitable<QVariant> videos(asio::awaitable<std::vector<VideoEntity>> query) {
    co_return videoList(co_await std::move(query));
}

// Rethrows the error to sort it by type. The handler for `std::exception` stands last, because it
// would also take a `system_error`.
QDBusMessage errorReply(const QDBusMessage& message, std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const boost::system::system_error& failure) {
        // An intent cancelled through its signal typically ends with this code. It gets an error
        // name of its own, so that a caller can tell a cancelled intent from a failed one.
        if (failure.code() == asio::error::operation_aborted)
            return message.createErrorReply(QString::fromLatin1(IntentsBus::cancelled),
                                            qtText(localized("The intent was cancelled.")));
        return message.createErrorReply(QDBusError::Failed, qtText(failure.what()));
    } catch (const UserError& failure) {
        // IntentFailure among them: a sentence for the user.
        return message.createErrorReply(QString::fromLatin1(IntentsBus::failure), qtText(failure.what()));
    } catch (const std::exception& failure) {
        return message.createErrorReply(QDBusError::Failed, qtText(failure.what()));
    }
}

// Written by hand, since a virtual object has no methods Qt could describe. Each entry must agree
// with its branch in `handleMessage`: the "i" of SetTVVolume and the "as" of Videos are the
// signatures checked there.
constexpr const char* introspection = R"xml(  <interface name="app.norvedal.vistagon.Intents">
    <method name="PlayVideo"><arg name="id" type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="ContinueWatching"><arg type="s" direction="out"/></method>
    <method name="PlayNextEpisode"><arg type="s" direction="out"/></method>
    <method name="PauseOrResume"><arg type="s" direction="out"/></method>
    <method name="StopTV"><arg type="s" direction="out"/></method>
    <method name="SetTVVolume"><arg name="level" type="i" direction="in"/><arg type="s" direction="out"/></method>
    <method name="SetSleepTimer"><arg name="choice" type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="SuggestedVideos"><arg type="a(sss)" direction="out"/></method>
    <method name="FindVideos"><arg name="text" type="s" direction="in"/><arg type="a(sss)" direction="out"/></method>
    <method name="Videos"><arg name="ids" type="as" direction="in"/><arg type="a(sss)" direction="out"/></method>
    <method name="ChooseVideo"><arg type="s" direction="out"/></method>
  </interface>
)xml";

}  // namespace

// One call under way. Its entry in `calls_` keeps the cancellation signal alive while the intent
// runs, and shared ownership lets `callerLeft` hold the call even after the entry is erased.
struct IntentsBusObject::Call {
    QString caller;
    asio::cancellation_signal cancel;
};

std::unique_ptr<IntentsBusObject> IntentsBusObject::claim(Services services) {
    auto connection = QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        intentsLog().error("No intents on the session bus: {}", utf8(connection.lastError().message()));
        return nullptr;
    }
    // Without both registrations Qt D-Bus could not marshal a reply that holds a list of rows.
    qDBusRegisterMetaType<VideoRow>();
    qDBusRegisterMetaType<QList<VideoRow>>();
    // The constructor is private, which `std::make_unique` could not reach.
    std::unique_ptr<IntentsBusObject> bus(new IntentsBusObject(std::move(services), connection));
    // The object first: a call that started this process is delivered as soon as the name is ours.
    if (!connection.registerVirtualObject(QString::fromLatin1(IntentsBus::path), bus.get())) {
        intentsLog().error("No intents on the session bus: the object could not be registered");
        return nullptr;
    }
    const auto claimed = connection.interface()->registerService(QString::fromLatin1(IntentsBus::name),
                                                                 QDBusConnectionInterface::DontQueueService,
                                                                 QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means that the request itself failed; a valid one with another value means
    // that the name was not obtained. Neither waits for the name to come free, as queueing is
    // turned off.
    if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        intentsLog().error("No intents on the session bus: the name {} is taken{}", IntentsBus::name,
                           claimed.isValid() ? "" : " (" + utf8(claimed.error().message()) + ")");
        connection.unregisterObject(QString::fromLatin1(IntentsBus::path));
        return nullptr;
    }
    return bus;
}

IntentsBusObject::IntentsBusObject(Services services, QDBusConnection connection)
    : services_(std::move(services)), connection_(std::move(connection)) {
    // The watcher starts without names. `answer` adds a caller when its call begins, and the name
    // is removed once none of its calls is left.
    callers_.setConnection(connection_);
    callers_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&callers_, &QDBusServiceWatcher::serviceUnregistered,
                     [this](const QString& caller) { callerLeft(caller); });
}

IntentsBusObject::~IntentsBusObject() {
    // The object leaves the bus first, so that no new call is delivered while the running ones are
    // told to end.
    connection_.unregisterObject(QString::fromLatin1(IntentsBus::path));
    for (auto& [number, call] : calls_)
        call->cancel.emit(asio::cancellation_type::terminal);
}

QString IntentsBusObject::introspect(const QString&) const { return QString::fromLatin1(introspection); }

// False tells Qt that the message was not handled here. True promises a reply, so a branch that
// accepts a call must end in `answer` or send an error itself.
bool IntentsBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    // D-Bus lets a caller leave the interface out, so an empty one is accepted and the member
    // alone decides.
    if (message.type() != QDBusMessage::MethodCallMessage
        || (!message.interface().isEmpty() && message.interface() != QLatin1String(IntentsBus::interface)))
        return false;
    const auto member = message.member();
    const auto signature = message.signature();
    const auto arguments = message.arguments();
    const auto is = [&](const char* name) { return member == QLatin1String(name); };
    auto& actions = services_.actions;
    auto& clock = services_.clock;
    // Must pass before an argument is read: it ensures that `arguments.at(0)` exists and has the
    // expected type. On a mismatch it sends the error itself and the branch does nothing more.
    // SetTVVolume called with a string is told "SetTVVolume takes (i), not (s)".
    const auto expecting = [&](const char* wanted) {
        if (signature == QLatin1String(wanted))
            return true;
        connection_.send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("%1 takes (%2), not (%3)").arg(member, QLatin1String(wanted), signature)));
        return false;
    };

    if (is(IntentsBus::playVideo)) {
        if (expecting("s")) {
            // The call carries the id alone, so the entity's other fields stay empty.
            const PlayVideoIntent intent{VideoEntity{utf8(arguments.at(0).toString()), {}, {}}};
            answer(message, [intent, &actions, &clock] { return sentence(intent.perform(actions, clock)); });
        }
    } else if (is(IntentsBus::continueWatching)) {
        if (expecting(""))
            answer(message, [&] { return sentence(ContinueWatchingIntent{}.perform(actions, clock)); });
    } else if (is(IntentsBus::playNextEpisode)) {
        if (expecting(""))
            answer(message, [&] { return sentence(PlayNextVideoIntent{}.perform(actions, clock)); });
    } else if (is(IntentsBus::pauseOrResume)) {
        if (expecting(""))
            answer(message, [&] { return sentence(PauseResumeIntent{}.perform(actions, clock)); });
    } else if (is(IntentsBus::stopTV)) {
        if (expecting(""))
            answer(message, [&] { return sentence(StopTVIntent{}.perform(actions, clock)); });
    } else if (is(IntentsBus::setTVVolume)) {
        if (expecting("i")) {
            const SetTVVolumeIntent intent{arguments.at(0).toInt()};
            answer(message, [intent, &actions, &clock] { return sentence(intent.perform(actions, clock)); });
        }
    } else if (is(IntentsBus::setSleepTimer)) {
        if (expecting("s")) {
            // An unknown choice is an argument error: it is answered at once, and no intent starts
            // and nothing enters `calls_`.
            const auto choice = sleepTimerChoice(utf8(arguments.at(0).toString()));
            if (!choice) {
                connection_.send(message.createErrorReply(
                    QDBusError::InvalidArgs,
                    QStringLiteral("No sleep timer is called \"%1\"").arg(arguments.at(0).toString())));
            } else {
                const SetSleepTimerIntent intent{*choice};
                answer(message, [intent, &actions, &clock] { return sentence(intent.perform(actions, clock)); });
            }
        }
    } else if (is(IntentsBus::suggestedVideos)) {
        if (expecting(""))
            answer(message, [this] { return videos(services_.query.suggestedEntities()); });
    } else if (is(IntentsBus::findVideos)) {
        if (expecting("s")) {
            auto text = utf8(arguments.at(0).toString());
            answer(message, [this, text] { return videos(services_.query.entitiesMatching(text)); });
        }
    } else if (is(IntentsBus::videos)) {
        if (expecting("as")) {
            std::vector<std::string> identifiers;
            for (const auto& identifier : arguments.at(0).toStringList())
                identifiers.push_back(utf8(identifier));
            answer(message, [this, identifiers] { return videos(services_.query.entities(identifiers)); });
        }
    } else if (is(IntentsBus::chooseVideo)) {
        if (expecting("")) {
            // The chooser is optional. Without one the method still exists and answers
            // NotSupported, which differs from the reply to an unknown member.
            if (services_.chooseVideo)
                answer(message, [this] { return sentence(services_.chooseVideo()); });
            else
                connection_.send(message.createErrorReply(
                    QDBusError::NotSupported, QStringLiteral("Vistagon has no video chooser; name a video.")));
        }
    } else {
        return false;
    }
    return true;
}

// Enters the call in the table before the work starts, so that its completion can find it by
// number. Two calls numbered 0 and 1 may end in either order: each completion erases its own
// number and leaves the other running.
template <typename Work>
void IntentsBusObject::answer(const QDBusMessage& message, Work work) {
    auto call = std::make_shared<Call>();
    // For a received message this is the sender's unique bus name, the same name the watcher
    // reports when the sender leaves.
    call->caller = message.service();
    const auto number = nextCall_++;
    calls_.emplace(number, call);
    if (!call->caller.isEmpty())
        callers_.addWatchedService(call->caller);
    auto done = [this, number, message](std::exception_ptr error, QVariant result) {
        const auto found = calls_.find(number);
        if (found == calls_.end())
            return;
        // This copy keeps the call alive past the erase, because its caller is still compared
        // below.
        const auto call = found->second;
        calls_.erase(found);
        // Looked up after the erase, so the finished call does not count. A caller with calls 3
        // and 4 stays watched when 3 ends and is dropped when 4 does.
        const bool stillAsked = std::any_of(calls_.begin(), calls_.end(),
                                            [&](const auto& entry) { return entry.second->caller == call->caller; });
        if (!stillAsked)
            callers_.removeWatchedService(call->caller);
        // A null `error` means that the coroutine returned normally; only then does `result` hold
        // its value.
        connection_.send(error ? errorReply(message, error) : message.createReply(result));
    };
    // Binding the slot ties the coroutine to `cancel`: emitting the signal reaches the operation
    // the intent is waiting on.
    asio::co_spawn(services_.main, work(), asio::bind_cancellation_slot(call->cancel.slot(), std::move(done)));
}

// Erases nothing itself: a cancelled call leaves the table in its completion, which also ends the
// watch on the caller.
void IntentsBusObject::callerLeft(const QString& caller) {
    intentsLog().notice("A caller left the bus: its intents are cancelled");
    // Emitting may end a call at once, which changes the table: the calls are collected first.
    std::vector<std::shared_ptr<Call>> leaving;
    for (const auto& [number, call] : calls_)
        if (call->caller == caller)
            leaving.push_back(call);
    // The pointers in `leaving` keep each signal alive while it emits, even if the completion
    // erases the table's entry meanwhile.
    for (const auto& call : leaving)
        call->cancel.emit(asio::cancellation_type::terminal);
}

}  // namespace vistagon
