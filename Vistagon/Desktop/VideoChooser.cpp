#include "Vistagon/Desktop/VideoChooser.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include <QPointer>
#include <QQmlComponent>
#include <QQuickWindow>

#include "Platform/AsyncWaitList.h"
#include "Vistagon/Desktop/QtText.h"
#include "Vistagon/Desktop/VideoChooserViewModel.h"

namespace vistagon {

/// One opening of the window, from the first call to the answer; callers that came meanwhile wait on it together.
struct VideoChooser::Session {
    std::unique_ptr<VideoChooserViewModel> viewModel;
    std::unique_ptr<QQuickWindow> window;
    AsyncWaitList waiters;
    std::optional<std::string> answer;  // under the waiters' lock
};

VideoChooser::VideoChooser(boost::asio::any_io_executor main, VideoQuery query, QQmlEngine& engine)
    : main_(std::move(main)), query_(std::move(query)), engine_(engine) {}

VideoChooser::~VideoChooser() {
    closed_.reset();
    if (!session_)
        return;
    // No event loop may follow: the window and its view model go now, the waiters with "".
    auto session = std::move(session_);
    QObject::disconnect(session->viewModel.get(), nullptr, nullptr, nullptr);
    session->viewModel->cancel();
    const auto held = session->waiters.lock();
    session->answer = std::string();
    session->waiters.wakeAll(held);
    session->window.reset();
    session->viewModel.reset();
}

QQuickWindow* VideoChooser::window() const { return session_ ? session_->window.get() : nullptr; }

VideoChooserViewModel* VideoChooser::viewModel() const { return session_ ? session_->viewModel.get() : nullptr; }

boost::asio::awaitable<std::string> VideoChooser::ask() {
    if (!session_)
        open();
    auto* shown = session_->window.get();
    shown->show();
    shown->raise();
    shown->requestActivate();
    const auto session = session_;
    const std::function<bool()> stillWaiting = [&session] { return !session->answer.has_value(); };
    co_await session->waiters.wait(stillWaiting);
    const auto held = session->waiters.lock();
    co_return *session->answer;
}

void VideoChooser::open() {
    closed_.reset();
    auto session = std::make_shared<Session>();
    session->viewModel = std::make_unique<VideoChooserViewModel>(main_, query_);
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Vistagon/Desktop/VideoChooser.qml")));
    QObject* made = component.isReady() ? component.createWithInitialProperties(
                        {{QStringLiteral("chooser"), QVariant::fromValue<QObject*>(session->viewModel.get())}})
                                        : nullptr;
    session->window.reset(qobject_cast<QQuickWindow*>(made));
    if (!session->window) {
        delete made;
        throw std::runtime_error("The video chooser could not be made: " + utf8(component.errorString()));
    }
    QObject::connect(session->viewModel.get(), &VideoChooserViewModel::answered, [this] { finish(); });
    session_ = std::move(session);
}

void VideoChooser::finish() {
    auto session = std::move(session_);
    {
        const auto held = session->waiters.lock();
        session->answer = session->viewModel->answer();
        session->waiters.wakeAll(held);
    }
    session->window->hide();
    // The signal that got here comes from the view model, and the window may be inside its own key handler: both
    // go when the next window opens or the chooser goes, outside any handler of theirs.
    closed_ = std::move(session);
}

}  // namespace vistagon
